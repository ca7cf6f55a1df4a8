#pragma once
// The web console: HTTP/1.1 on LUMRA_HTTP_BIND for a browser on the show network. It serves one
// page (a live view of the canvas, a cue line, a history, a few buttons and the status bar's
// figures), the canvas as JPEG, a stream of it, and takes cues as the text-line intake does.
// Everything that comes in meets the limits below; what goes over is refused with one log line.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "event/net.h"
#include "intake/allow_list.h"
#include "web/frames.h"
#include "web/passcode.h"
#include "web/show_info.h"
#include "web/view_feed.h"

struct MHD_Daemon;

namespace lumra::web {

// Hands a cue, one line of words, to the intake and returns at once; `answer` is called later,
// once, from another thread, with the text-line intake's answer ("OK", "ERR ..."). False when
// the intake has no room for it: nothing is taken and `answer` is never called.
using SubmitLine =
    std::function<bool(std::string line, std::function<void(std::string answer)> answer)>;

// A running console as the stage holds it, across the module's edge: its frames, and its end
// when it is deleted.
class RunningConsole {
public:
    virtual ~RunningConsole() = default;
    virtual ViewFeed& Frames() = 0;
};

class Console final : public RunningConsole {
public:
    // Connections at once: a show's tablets and phones hold a few each; every one costs a
    // descriptor and at most kConnectionMemory.
    static constexpr unsigned kMaxConnections = 1024;
    // From one address (an IPv6 /64): one device that opens connections without end leaves
    // room for others.
    static constexpr unsigned kMaxConnectionsPerAddress = 256;
    // A connection's request line and headers (and its buffers) fit here; a browser sends about
    // 1 KiB. Larger ones are answered 431 or 414 by the server.
    static constexpr size_t kConnectionMemory = size_t{16} << 10;
    // A cue's body: as much as a text line takes.
    static constexpr size_t kMaxBodyBytes = size_t{64} << 10;
    // What a cue refused while the intake has no room for it asks the browser to wait, in
    // seconds: the stage takes a few thousand cues a second once it reads again.
    static constexpr int kBusyRetryAfter = 1;
    // POST /standby's body, a cue's index in decimal: a show has at most a few thousand cues.
    static constexpr size_t kMaxIndexBytes = 20;
    // A request that stalls this long, or a kept-alive connection idle this long, is closed: a
    // page sends a request at least every few seconds, and a browser reconnects at once.
    static constexpr std::chrono::seconds kIdleTimeout{5};
    // And however it trickles, a request (line, headers and body) is whole within this: a
    // browser sends one at once, a 64 KiB cue over a tablet's Wi-Fi in well under a second.
    static constexpr std::chrono::seconds kRequestTime{10};
    // Readers of the MJPEG stream at once: each one is served every changed frame.
    static constexpr unsigned kMaxStreamViewers = 16;
    // The kernel's buffer for a stream's bytes on their way: about one frame. Left to itself it
    // grows to megabytes for a reader that has stopped.
    static constexpr int kStreamSendBuffer = 128 << 10;
    // How long a request for a newer view waits for the canvas to change before it is answered
    // 204, and a stream before it sends its frame again: waiting connections are not watched,
    // and this is how one whose reader has gone frees its place.
    static constexpr std::chrono::seconds kViewPatience{20};

    // Serves on `listener` (bound to `bind`, host:port) from threads of its own; `submit` takes the
    // cues, `wake` brings a sleeping frame loop round to read the canvas. Peers that `allow`
    // does not allow (LUMRA_ALLOW) are closed before anything is read from them; when
    // `passcode` is Asked, every request must carry it. `show`, when a show is loaded, answers
    // GET /show and takes POST /go, /back and /standby.
    static Result<std::unique_ptr<Console>> Start(UniqueFd listener, std::string_view bind,
                                                  SubmitLine submit, std::function<void()> wake,
                                                  AllowList allow = {},
                                                  Passcode passcode = Passcode(""),
                                                  ShowInfo show = {});
    ~Console() override;
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The frame loop meets the viewers here.
    ViewFeed& Frames() override { return *frames; }

    struct State;

private:
    explicit Console(std::unique_ptr<State> state);

    std::unique_ptr<State> state;
    ViewFrames* frames;
};

}  // namespace lumra::web
