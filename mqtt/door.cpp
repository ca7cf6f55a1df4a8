#include "mqtt/door.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>

#include "base/event_fd.h"
#include "base/log.h"
#include "base/mutex_protected.h"
#include "base/worker_pool.h"

namespace lumra::mqtt {
namespace {

using Clock = std::chrono::steady_clock;

// The first pause before a broker that could not be reached is tried again.
constexpr std::chrono::milliseconds kFirstRetry{250};
// How often the door looks at the intake again while it takes nothing (its in-box is full).
constexpr std::chrono::milliseconds kIntakeFullRetry{20};
// How long the door's thread is waited for at the end: it never waits on anything but the
// broker's socket, a name lookup or a TCP connect.
constexpr std::chrono::milliseconds kJoinWithin{2000};

struct ClientDeleter {
    void operator()(mosquitto* client) const { mosquitto_destroy(client); }
};
struct PropertiesDeleter {
    void operator()(mosquitto_property* properties) const {
        mosquitto_property_free_all(&properties);
    }
};
using Properties = std::unique_ptr<mosquitto_property, PropertiesDeleter>;

// Where and how to answer a message: the sender's MQTT 5 response topic and correlation data.
struct ReplyTo {
    std::string Topic;  // empty: the sender wants no answer
    std::string Correlation;
};

struct Reply {
    ReplyTo To;
    std::string Text;
};

struct Waiting {
    std::string Line;
    ReplyTo To;
    int64_t ShowAt;  // CLOCK_REALTIME nanoseconds, 0: at once
};

int64_t realtimeMillis() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

// The user property `at`: milliseconds since the epoch, at most 15 digits; none when the
// message has none; an error for any other value.
Result<std::optional<int64_t>> showAtOf(const mosquitto_property* properties) {
    char* name = nullptr;
    char* value = nullptr;
    std::optional<int64_t> at;
    bool malformed = false;
    for (const mosquitto_property* p = mosquitto_property_read_string_pair(
             properties, MQTT_PROP_USER_PROPERTY, &name, &value, false);
         p != nullptr;
         p = mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &name, &value, true)) {
        if (std::string_view(name) == "at") {
            std::string_view text(value);
            int64_t ms = 0;
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
            if (text.empty() || text.size() > 15 || error != std::errc{} ||
                end != text.data() + text.size() || ms <= 0)
                malformed = true;
            else
                at = ms;
        }
        free(name);
        free(value);
        name = value = nullptr;
    }
    if (malformed) return Failure("the user property at must be milliseconds since the epoch");
    return at;
}

}  // namespace

struct Door::Shared {
    Settings settings;
    std::string cueTopic;
    std::string stateTopic;
    std::string aheadTopic;
    EventFd wake;
    std::atomic<bool> stopping{false};
    // Cleared at the end under its lock, so that a thread left behind hands nothing to an intake
    // that has gone.
    MutexProtected<SubmitLine> submit;
    MutexProtected<std::function<void(std::string)>> readAhead;  // the same

    // What other threads hand the door's thread.
    struct Outbox {
        std::deque<Reply> answers;  // at most kMaxInHand: one per message in the intake's hands
        size_t inHand = 0;
    };
    MutexProtected<Outbox> outbox;
    std::shared_ptr<StateBoard> state;
    std::shared_ptr<Posts> posts;
    std::shared_ptr<Peers> peers;

    // The door's thread alone from here on.
    std::unique_ptr<mosquitto, ClientDeleter> client;
    std::deque<Waiting> waiting;  // read, not yet taken by the intake
    bool joined = false;          // the broker accepted the session
    bool awayLogged = false;      // the broker's absence is said once per absence
    Clock::time_point lastState{};
    uint64_t packetsIn = 0;                         // messages read so far
    std::chrono::milliseconds pause = kFirstRetry;  // before the next try to reach the broker

    Shared(Settings settings, EventFd wake, SubmitLine submit, Boards boards)
        : settings(std::move(settings)),
          wake(std::move(wake)),
          submit(std::move(submit)),
          readAhead(std::move(boards.ReadAhead)),
          state(std::move(boards.State)),
          posts(std::move(boards.Cues)),
          peers(std::move(boards.Stages)) {
        cueTopic = "lumra/" + this->settings.Name + "/cue";
        stateTopic = "lumra/" + this->settings.Name + "/state";
        aheadTopic = "lumra/" + this->settings.Name + "/ahead";
    }

    void publish(const std::string& topic, const std::string& payload, bool retain,
                 mosquitto_property* properties = nullptr) {
        mosquitto_publish_v5(client.get(), nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, retain, properties);
    }

    void reply(const ReplyTo& to, const std::string& text) {
        if (to.Topic.empty()) return;
        mosquitto_property* properties = nullptr;
        if (!to.Correlation.empty())
            mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA,
                                          to.Correlation.data(),
                                          static_cast<uint16_t>(to.Correlation.size()));
        Properties owned{properties};
        publish(to.Topic, text, false, properties);
    }

    void refuse(const char* topic, const ReplyTo& to, const std::string& why) {
        Logf("Refusing a message on %s: %s", topic, why.c_str());
        reply(to, "ERR " + why);
    }

    // A message on one of the cue topics, read by libmosquitto on this thread.
    // A message on another stage's state topic, lumra/<name>/state: whether it is online.
    void stateOf(const mosquitto_message& message) {
        std::string_view topic(message.topic);
        std::string name(topic.substr(6, topic.size() - 6 - 6));
        if (!ValidName(name)) return;
        std::string_view payload(static_cast<const char*>(message.payload),
                                 static_cast<size_t>(std::max(message.payloadlen, 0)));
        std::optional<bool> online;  // none: the retained state was removed
        if (!payload.empty()) {
            Result<bool> said = OnlineOf(payload);
            if (!said) {
                Logf("Ignoring the state on %s: %s", message.topic, said.error().text.c_str());
                return;
            }
            online = *said;
        }
        if (!peers->Set(name, online))
            Logf("Ignoring the state on %s: %zu stages are known already", message.topic,
                 kMaxPeers);
    }

    // A show's standby cue for this stage: read ahead, never answered nor carried out.
    void readAheadOf(const mosquitto_message& message) {
        size_t length = static_cast<size_t>(std::max(message.payloadlen, 0));
        if (length > kMaxPayloadBytes) {
            Logf("Refusing a message on %s: a payload longer than %zu bytes", message.topic,
                 kMaxPayloadBytes);
            return;
        }
        std::string line(static_cast<const char*>(message.payload), length);
        readAhead.WithLocked([&](std::function<void(std::string)>& read) {
            if (read) read(std::move(line));
        });
    }

    void received(const mosquitto_message& message, const mosquitto_property* properties) {
        ++packetsIn;
        if (std::string_view(message.topic).ends_with("/state")) return stateOf(message);
        if (std::string_view(message.topic).ends_with("/ahead")) return readAheadOf(message);
        ReplyTo to;
        char* topic = nullptr;
        if (mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &topic, false)) {
            std::string text = topic;
            free(topic);
            if (text.size() > kMaxTopicBytes) {
                Logf("Refusing a message on %s: a response topic longer than %zu bytes",
                     message.topic, kMaxTopicBytes);
                return;
            }
            to.Topic = std::move(text);
        }
        void* data = nullptr;
        uint16_t size = 0;
        if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &data, &size,
                                           false)) {
            std::string correlation(static_cast<const char*>(data), size);
            free(data);
            if (correlation.size() > kMaxCorrelationBytes)
                return refuse(message.topic, {to.Topic, {}},
                              "correlation data longer than " +
                                  std::to_string(kMaxCorrelationBytes) + " bytes");
            to.Correlation = std::move(correlation);
        }
        size_t length = static_cast<size_t>(std::max(message.payloadlen, 0));
        if (length > kMaxPayloadBytes)
            return refuse(message.topic, to,
                          "a payload longer than " + std::to_string(kMaxPayloadBytes) + " bytes");
        Result<std::optional<int64_t>> at = showAtOf(properties);
        if (!at) return refuse(message.topic, to, at.error().text);
        int64_t showAt = 0;
        if (*at) {
            if (**at - realtimeMillis() > kMaxShowAhead.count())
                return refuse(message.topic, to,
                              "a time to show more than " + std::to_string(kMaxShowAhead.count()) +
                                  " ms ahead: is this machine's clock in step with the sender's?");
            showAt = **at * 1'000'000;
        }
        std::string line(static_cast<const char*>(message.payload), length);
        // A payload written from a file or a terminal ends with its line end.
        if (line.ends_with('\n')) line.pop_back();
        if (line.ends_with('\r')) line.pop_back();
        if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return refuse(message.topic, to, "a payload holds one line of words, not several");
        waiting.push_back({std::move(line), std::move(to), showAt});
    }

    // Hands waiting messages to the intake, oldest first, while it takes them.
    void handOn(const std::shared_ptr<Shared>& self) {
        while (!waiting.empty()) {
            if (outbox.WithLocked([](Outbox& box) { return box.inHand; }) >= kMaxInHand) return;
            Waiting& next = waiting.front();
            std::weak_ptr<Shared> door = self;
            ReplyTo to = next.To;
            bool taken = submit.WithLocked([&](SubmitLine& hand) {
                return hand && hand(
                                   next.Line,
                                   [door, to](std::string answer) {
                                       if (auto shared = door.lock())
                                           shared->answered(to, std::move(answer));
                                   },
                                   next.ShowAt);
            });
            if (!taken) return;
            outbox.WithLocked([](Outbox& box) { ++box.inHand; });
            waiting.pop_front();
        }
    }

    // Any thread: the intake's answer to a message.
    void answered(const ReplyTo& to, std::string answer) {
        outbox.WithLocked([&](Outbox& box) {
            --box.inHand;
            box.answers.push_back({to, std::move(answer)});
        });
        wake.Signal();
    }

    // Publishes the answers and the state, once the broker has the session. Returns how long
    // until the state may be published again, when it waits for that.
    std::optional<std::chrono::milliseconds> flush() {
        if (!joined) return std::nullopt;
        std::deque<Reply> answers;
        outbox.WithLocked([&](Outbox& box) { answers.swap(box.answers); });
        for (const Reply& answer : answers) reply(answer.To, answer.Text);
        for (const Publication& cue : posts->Take()) {
            mosquitto_property* properties = nullptr;
            if (cue.AtMillis != 0)
                mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, "at",
                                                   std::to_string(cue.AtMillis).c_str());
            Properties owned{properties};
            publish(cue.Topic, cue.Payload, false, properties);
        }
        Clock::time_point now = Clock::now();
        if (now - lastState < kStateEvery)
            return std::chrono::ceil<std::chrono::milliseconds>(lastState + kStateEvery - now);
        if (std::optional<StageState> changed = state->TakeChanged()) {
            publish(stateTopic, OnlineJson(*changed), true);
            lastState = now;
        }
        return std::nullopt;
    }

    void joinedBroker(int reason) {
        if (reason != 0) {
            if (!awayLogged)
                Logf("The broker %s refused the stage: %s", settings.Address().c_str(),
                     mosquitto_reason_string(reason));
            awayLogged = true;
            return;
        }
        joined = true;
        awayLogged = false;
        pause = kFirstRetry;
        // Retained cues are for a stage that subscribes anew, not for each return of a session.
        const int options = MQTT_SUB_OPT_SEND_RETAIN_NEW;
        mosquitto_subscribe_v5(client.get(), nullptr, cueTopic.c_str(), 1, options, nullptr);
        mosquitto_subscribe_v5(client.get(), nullptr, aheadTopic.c_str(), 1, options, nullptr);
        mosquitto_subscribe_v5(client.get(), nullptr, "lumra/all/ahead", 1, options, nullptr);
        mosquitto_subscribe_v5(client.get(), nullptr, "lumra/all/cue", 1, options, nullptr);
        // Every stage's state, retained ones included, for the console.
        mosquitto_subscribe_v5(client.get(), nullptr, "lumra/+/state", 1, 0, nullptr);
        peers->SetJoined(true);
        state->MarkChanged();
        lastState = {};
        Logf("Joined the broker %s as %s: cues on %s and lumra/all/cue", settings.Address().c_str(),
             settings.Name.c_str(), cueTopic.c_str());
    }

    void lost(const char* why) {
        if (joined || !awayLogged)
            Logf("The broker %s is away (%s): trying again", settings.Address().c_str(), why);
        joined = false;
        awayLogged = true;
        peers->SetJoined(false);
    }

    // Sleeps until woken or `pause` has passed.
    void rest(std::chrono::milliseconds pause) {
        pollfd fd{wake.Fd(), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(pause.count()));
        wake.Drain();
    }

    Result<void> connect() {
        mosquitto_property* properties = nullptr;
        mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                     static_cast<uint32_t>(kSessionExpiry.count()));
        mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                     static_cast<uint32_t>(kMaxPacketBytes));
        Properties owned{properties};
        int rc =
            mosquitto_connect_bind_v5(client.get(), settings.Host.c_str(), settings.Port,
                                      static_cast<int>(kKeepAlive.count()), nullptr, properties);
        if (rc == MOSQ_ERR_ERRNO) return Failure(strerror(errno));
        if (rc != MOSQ_ERR_SUCCESS) return Failure(mosquitto_strerror(rc));
        return {};
    }

    // The door's thread: joins the broker and serves it until the door ends.
    void run(const std::shared_ptr<Shared>& self) {
        bool linked = false;  // a connection is open (the broker may not have answered yet)
        // A read took a message: more may wait already read from the socket (inside TLS, where
        // poll does not see them), so the next read does not wait for the socket.
        bool readMore = false;
        while (!stopping) {
            if (!linked) {
                Result<void> done = connect();
                if (!done) {
                    lost(done.error().text.c_str());
                    rest(pause);
                    pause = std::min(pause * 2, kRetryAtMost);
                    continue;
                }
                linked = true;
            }
            std::optional<std::chrono::milliseconds> stateIn = flush();
            handOn(self);
            size_t inHand = outbox.WithLocked([](Outbox& box) { return box.inHand; });
            bool room = waiting.size() < kMaxWaiting && inHand < kMaxInHand;
            pollfd fds[2] = {{wake.Fd(), POLLIN, 0}, {mosquitto_socket(client.get()), 0, 0}};
            if (room) fds[1].events |= POLLIN;
            if (mosquitto_want_write(client.get())) fds[1].events |= POLLOUT;
            std::chrono::milliseconds timeout{1000};
            if (!waiting.empty() && inHand < kMaxInHand) timeout = kIntakeFullRetry;
            if (stateIn) timeout = std::min(timeout, *stateIn);
            if (room && readMore) timeout = std::chrono::milliseconds(0);
            poll(fds, 2, static_cast<int>(timeout.count()));
            if (fds[0].revents) wake.Drain();
            int rc = MOSQ_ERR_SUCCESS;
            const uint64_t before = packetsIn;
            if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) || (room && readMore))
                rc = mosquitto_loop_read(client.get(), 1);
            readMore = packetsIn != before;
            if (rc == MOSQ_ERR_SUCCESS && (fds[1].revents & POLLOUT))
                rc = mosquitto_loop_write(client.get(), 1);
            if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(client.get());
            if (rc != MOSQ_ERR_SUCCESS) {
                lost(rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc));
                mosquitto_disconnect(client.get());
                linked = false;
                rest(pause);
                pause = std::min(pause * 2, kRetryAtMost);
            }
        }
        if (joined) {
            // A clean leaving sends no last will: the state says offline all the same.
            publish(stateTopic, OfflineJson(), true);
            mosquitto_disconnect_v5(client.get(), MQTT_RC_NORMAL_DISCONNECTION, nullptr);
        }
    }
};

namespace {

void onConnect(mosquitto*, void* shared, int reason, int, const mosquitto_property*) {
    static_cast<Door::Shared*>(shared)->joinedBroker(reason);
}

void onMessage(mosquitto*, void* shared, const mosquitto_message* message,
               const mosquitto_property* properties) {
    static_cast<Door::Shared*>(shared)->received(*message, properties);
}

}  // namespace

struct Door::Thread {
    WorkerPool<std::shared_ptr<Shared>> pool{
        {.Name = "lumra-mqtt", .Workers = 1, .MaxWaiting = 1, .JoinWithin = kJoinWithin},
        [](const std::shared_ptr<Shared>& shared) { shared->run(shared); }};
};

Door::Door(std::shared_ptr<Shared> shared) : shared(std::move(shared)) {}

Result<std::unique_ptr<Door>> Door::Start(Settings settings, SubmitLine submit, Boards boards) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { mosquitto_lib_init(); });
    EventFd wake = LUMRA_TRY(EventFd::Create());
    auto shared = std::make_shared<Shared>(std::move(settings), std::move(wake), std::move(submit),
                                           std::move(boards));
    const Settings& s = shared->settings;
    std::string id = "lumra-" + s.Name;
    shared->client.reset(mosquitto_new(id.c_str(), false, shared.get()));
    if (!shared->client)
        return Failure("the MQTT client cannot be made: " + std::string(strerror(errno)));
    mosquitto* client = shared->client.get();
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(client, MOSQ_OPT_RECEIVE_MAXIMUM, kReceiveMaximum);
    mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    if (s.Tls) {
        int rc = mosquitto_tls_set(client, s.CaFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return Failure("LUMRA_MQTT_CAFILE cannot be used: " +
                           std::string(mosquitto_strerror(rc)));
    }
    if (!s.User.empty()) {
        int rc = mosquitto_username_pw_set(client, s.User.c_str(),
                                           s.Password.empty() ? nullptr : s.Password.c_str());
        if (rc != MOSQ_ERR_SUCCESS)
            return Failure("LUMRA_MQTT_USER cannot be used: " +
                           std::string(mosquitto_strerror(rc)));
    }
    std::string offline = OfflineJson();
    int rc =
        mosquitto_will_set_v5(client, shared->stateTopic.c_str(), static_cast<int>(offline.size()),
                              offline.data(), 1, true, nullptr);
    if (rc != MOSQ_ERR_SUCCESS)
        return Failure("the last will cannot be set: " + std::string(mosquitto_strerror(rc)));
    mosquitto_connect_v5_callback_set(client, onConnect);
    mosquitto_message_v5_callback_set(client, onMessage);

    std::unique_ptr<Door> door{new Door(shared)};
    door->thread = std::make_unique<Thread>();
    std::weak_ptr<Shared> woken = shared;
    shared->state->OnChange([woken] {
        if (auto door = woken.lock()) door->wake.Signal();
    });
    shared->posts->OnPost([woken] {
        if (auto door = woken.lock()) door->wake.Signal();
    });
    door->thread->pool.TryPost(shared);
    return door;
}

Door::~Door() {
    shared->stopping = true;
    shared->wake.Signal();
    thread.reset();  // joined within kJoinWithin, or left to end with the process
    shared->submit.WithLocked([](SubmitLine& hand) { hand = nullptr; });
    shared->readAhead.WithLocked([](std::function<void(std::string)>& read) { read = nullptr; });
    shared->state->OnChange(nullptr);
    shared->posts->OnPost(nullptr);
}

}  // namespace lumra::mqtt
