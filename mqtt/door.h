#pragma once
// The broker's door: the stage joins an MQTT 5 broker with a persistent session, takes cues on
// lumra/<name>/cue and lumra/all/cue as text lines' words, answers each on the sender's
// response topic, and keeps lumra/<name>/state retained with a last will that says it has gone.
//
// One thread of the door's own (a worker of a one-worker pool) owns the libmosquitto client and
// is the only one to call it: it connects, reconnects with a growing pause, reads, writes and
// publishes. A message's words go to the intake as the console's do (`submit` never waits);
// while kMaxWaiting messages wait for the intake, or kMaxInHand are in its hands, the door reads
// nothing more from the broker's socket, so that the broker holds the rest (QoS 1) instead of
// the stage dropping them. A show's standby cues for this stage come on lumra/<name>/ahead and
// lumra/all/ahead, to be read ahead of their GO.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "mqtt/peers.h"
#include "mqtt/posts.h"
#include "mqtt/settings.h"
#include "mqtt/state.h"

namespace lumra::mqtt {

// A text line's words (no line end) handed to the intake, to be shown at `showAt` (CLOCK_REALTIME
// nanoseconds since the epoch; 0: as soon as its turn comes); `answer` is called once with "OK"
// or "ERR <reason>". False when the intake takes nothing now: the door tries again shortly.
using SubmitLine = std::function<bool(
    std::string line, std::function<void(std::string answer)> answer, int64_t showAt)>;

// What the door shares with the rest of the stage, each side from its own thread.
struct Boards {
    std::shared_ptr<StateBoard> State;  // what this stage's state topic says
    std::shared_ptr<Posts> Cues;        // cues for the show's stages, published as they come
    std::shared_ptr<Peers> Stages;      // the stages the state topics tell of, for the console
    // The words of a show's standby cue for this stage (lumra/<name>/ahead, lumra/all/ahead),
    // to be read ahead of its GO; called on the door's thread, must not wait.
    std::function<void(std::string line)> ReadAhead;
};

class Door {
public:
    // A message's payload is a text line's words: the text line door's budget.
    static constexpr size_t kMaxPayloadBytes = size_t{64} << 10;
    // Larger packets the broker does not send at all (the MQTT 5 maximum packet size): room for
    // a refused payload to be read and answered, not for a broker to fill the stage's memory.
    static constexpr size_t kMaxPacketBytes = size_t{1} << 20;
    // A response topic: far longer than any a peer makes up (mosquitto_rr's are ~40 bytes).
    static constexpr size_t kMaxTopicBytes = 512;
    // Correlation data: an id, not a message.
    static constexpr size_t kMaxCorrelationBytes = 256;
    // A message's time to show (its user property `at`, milliseconds since the epoch) may lie
    // this far ahead: a cue waiting for its time holds the cues after it, so a sender whose clock
    // is far off must not hold the stage for long. Past it: refused.
    static constexpr std::chrono::milliseconds kMaxShowAhead{5000};
    // Messages read and not yet taken by the intake: reading stops here.
    static constexpr size_t kMaxWaiting = 16;
    // Messages taken by the intake and not yet answered: reading stops here too, well inside
    // Intake::kMaxSubmitted, which the console and the show keys share.
    static constexpr size_t kMaxInHand = 16;
    // QoS 1 messages the broker may send before their acknowledgement (MQTT 5 receive maximum).
    static constexpr int kReceiveMaximum = 16;
    // The broker keeps the session (subscriptions, QoS 1 messages for it) this long while the
    // stage is away.
    static constexpr std::chrono::seconds kSessionExpiry{24 * 3600};
    // The broker takes the stage for gone after 1.5 times this without a packet.
    static constexpr std::chrono::seconds kKeepAlive{5};
    // A broker that cannot be reached is tried again after a pause that doubles up to this.
    static constexpr std::chrono::milliseconds kRetryAtMost{2000};
    // The state topic is published at most this often: a show stepping through cues quickly
    // publishes its newest state, not each step.
    static constexpr std::chrono::milliseconds kStateEvery{200};

    // Starts the door's thread, which joins the broker `settings` name and keeps trying until
    // the door is destroyed. The error says why the client could not be set up (a CA file that
    // cannot be read); a broker that does not answer is no error, only logged.
    static Result<std::unique_ptr<Door>> Start(Settings settings, SubmitLine submit, Boards boards);
    // Stops the thread: the state topic says offline (a clean leaving sends no last will),
    // within a short bound.
    ~Door();
    Door(const Door&) = delete;
    Door& operator=(const Door&) = delete;

    struct Shared;

private:
    explicit Door(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared;
    struct Thread;
    std::unique_ptr<Thread> thread;
};

}  // namespace lumra::mqtt
