#include "intake/intake.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <vector>

#include "base/log.h"
#include "event/stream.h"
#include "intake/act_queue.h"
#include "intake/framing.h"

namespace lumra {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Epoll tags for the two descriptors that are not connections; connections are tagged with
// their ticket, which counts up from 0.
constexpr uint64_t kStopTag = ~uint64_t{0};
constexpr uint64_t kListenerTag = ~uint64_t{0} - 1;

constexpr size_t kReadChunk = size_t{64} << 10;
// Reads from one connection per turn, so that one fast peer cannot starve the others.
constexpr int kReadsPerTurn = 4;
constexpr int kEventsPerWait = 256;
// How often the time-outs are looked at.
constexpr auto kSweepEvery = 500ms;
// How long the listener rests after an accept error that passes with time.
constexpr auto kAcceptRest = 100ms;

std::string addressText(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
        port = ntohs(v4.sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
        port = ntohs(v6.sin6_port);
    }
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

// Connections the descriptor limit leaves room for, at most kMaxConnections.
size_t connectionLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return Intake::kMaxConnections;
    size_t files = static_cast<size_t>(limit.rlim_cur);
    size_t room = files > 2 * Intake::kReservedFiles ? files - Intake::kReservedFiles : files / 2;
    return std::clamp<size_t>(room, 1, Intake::kMaxConnections);
}

}  // namespace

std::string PeerName(int connection) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getpeername(connection, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return "a peer that has gone";
    return addressText(address);
}

bool ListensOnLoopbackOnly(int listener) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) return false;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && v6.sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// Everything the intake thread owns. Only that thread touches it once it runs.
class Intake::Loop {
public:
    Loop(UniqueFd listener, UniqueFd epoll, int stopFd, ActQueue& queue)
        : listener(std::move(listener)),
          epoll(std::move(epoll)),
          stopFd(stopFd),
          queue(queue),
          maxConnections(connectionLimit()) {}

    void Run();

private:
    struct Connection {
        UniqueFd fd;
        std::vector<uint8_t> bytes;
        StreamFrame frame;
        Clock::time_point opened;
        Clock::time_point lastProgress;
    };
    struct Whole {
        Event record;
        Clock::time_point since;
    };

    void acceptAll(Clock::time_point now);
    void rest(Clock::time_point now);
    void serve(uint64_t ticket, Clock::time_point now);
    void readFrom(uint64_t ticket, Connection& connection, Clock::time_point now);
    void refuse(uint64_t ticket, const std::string& why);
    void close(uint64_t ticket);
    void sweep(Clock::time_point now);
    void handOnInTurn(Clock::time_point now);
    void waitForRoom();
    std::chrono::milliseconds nextWait(Clock::time_point now) const;

    UniqueFd listener;
    UniqueFd epoll;
    const int stopFd;  // owned by the Intake, which outlives the loop's thread
    ActQueue& queue;
    const size_t maxConnections;

    uint64_t nextTicket = 0;
    std::map<uint64_t, Connection> open;  // by ticket: accept order, oldest first
    std::set<uint64_t> sending;           // open connections that have sent part of a record
    std::map<uint64_t, Whole> whole;      // decoded records waiting for their turn
    size_t buffered = 0;                  // bytes of all open connections' records
    bool stopping = false;
    std::optional<Clock::time_point> listenerResting;  // until when
    Clock::time_point lastSweep{};
    std::vector<uint8_t> scratch = std::vector<uint8_t>(kReadChunk);
};

void Intake::Loop::Run() {
    std::array<epoll_event, kEventsPerWait> events;
    std::vector<uint64_t> ready;
    while (!stopping) {
        Clock::time_point now = Clock::now();
        int count = epoll_wait(epoll.Get(), events.data(), kEventsPerWait,
                               static_cast<int>(nextWait(now).count()));
        if (count < 0 && errno != EINTR) {
            Logf("Waiting for connections failed: %s", SystemReason(errno).c_str());
            std::this_thread::sleep_for(kAcceptRest);
            continue;
        }
        now = Clock::now();
        ready.clear();
        bool accept = false;
        for (int i = 0; i < count; ++i) {
            uint64_t tag = events[static_cast<size_t>(i)].data.u64;
            if (tag == kStopTag)
                stopping = true;
            else if (tag == kListenerTag)
                accept = true;
            else
                ready.push_back(tag);
        }
        if (stopping) break;
        // In accept order, and only after every connection of this round has been read: a cue
        // that a script sent after an earlier one finds the earlier one already whole.
        std::sort(ready.begin(), ready.end());
        for (uint64_t ticket : ready) serve(ticket, now);
        if (accept) acceptAll(now);
        if (listenerResting && now >= *listenerResting) {
            epoll_event interest{EPOLLIN, {.u64 = kListenerTag}};
            epoll_ctl(epoll.Get(), EPOLL_CTL_MOD, listener.Get(), &interest);
            listenerResting.reset();
        }
        if (now - lastSweep >= kSweepEvery) sweep(now);
        handOnInTurn(now);
    }
}

std::chrono::milliseconds Intake::Loop::nextWait(Clock::time_point now) const {
    if (!whole.empty()) return 1ms;  // a record held for its turn
    auto until = lastSweep + kSweepEvery;
    if (listenerResting) until = std::min(until, *listenerResting);
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    return std::clamp<std::chrono::milliseconds>(wait, 1ms, kSweepEvery);
}

// Lets the listener rest a moment after an error that passes with time (out of descriptors or
// memory), instead of spinning on it.
void Intake::Loop::rest(Clock::time_point now) {
    epoll_event none{0, {.u64 = kListenerTag}};
    epoll_ctl(epoll.Get(), EPOLL_CTL_MOD, listener.Get(), &none);
    listenerResting = now + kAcceptRest;
}

void Intake::Loop::acceptAll(Clock::time_point now) {
    for (;;) {
        if (open.size() >= maxConnections) {
            uint64_t oldest = open.begin()->first;
            refuse(oldest,
                   "closing the oldest unfinished connection: " + std::to_string(open.size()) +
                       " are open, the most the stage serves at once");
        }
        int fd = accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            int error = errno;
            switch (error) {
                case EAGAIN:
                    return;
                case EINTR:
                case ECONNABORTED:
                case EPROTO:
                    continue;
                case EMFILE:
                case ENFILE:
                    if (!open.empty()) {
                        refuse(open.begin()->first,
                               "closing the oldest unfinished connection: the stage is out of "
                               "file descriptors");
                        continue;
                    }
                    [[fallthrough]];
                default:
                    // The listener stays: whatever failed, the next connection may be taken.
                    Logf("Accepting a connection failed: %s", SystemReason(error).c_str());
                    rest(now);
                    return;
            }
        }
        uint64_t ticket = nextTicket++;
        auto [entry, added] = open.try_emplace(ticket, Connection{UniqueFd(fd), {}, {}, now, now});
        // Most clients have sent their whole record by now: read it before anything else.
        readFrom(ticket, entry->second, now);
        if (!open.contains(ticket)) continue;
        epoll_event interest{EPOLLIN | EPOLLRDHUP, {.u64 = ticket}};
        if (epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, fd, &interest) != 0) {
            Logf("Dropping a connection from %s: %s", PeerName(fd).c_str(),
                 SystemReason(errno).c_str());
            close(ticket);
        }
    }
}

void Intake::Loop::serve(uint64_t ticket, Clock::time_point now) {
    auto found = open.find(ticket);
    if (found != open.end()) readFrom(ticket, found->second, now);
}

void Intake::Loop::readFrom(uint64_t ticket, Connection& connection, Clock::time_point now) {
    try {
        for (int turn = 0; turn < kReadsPerTurn; ++turn) {
            size_t room = std::min(kMaxRecordBytes - connection.bytes.size(),
                                   kMaxBufferedBytes - std::min(buffered, kMaxBufferedBytes));
            if (room == 0) {
                if (connection.bytes.size() >= kMaxRecordBytes)
                    return refuse(
                        ticket, "a record may take " + std::to_string(kMaxRecordBytes) + " bytes");
                return refuse(ticket, "unfinished records together hold " +
                                          std::to_string(buffered) + " bytes, the most allowed");
            }
            // Read into a scratch piece first, so that the record's buffer only grows by what
            // has arrived.
            ssize_t got = recv(connection.fd.Get(), scratch.data(), std::min(room, kReadChunk), 0);
            if (got < 0) {
                if (errno == EAGAIN || errno == EINTR) return;
                return close(ticket);  // reset by the peer: as silent as a stream cut short
            }
            if (got == 0) return close(ticket);  // ended before its record was whole
            connection.bytes.insert(connection.bytes.end(), scratch.data(), scratch.data() + got);
            buffered += static_cast<size_t>(got);
            connection.lastProgress = now;
            sending.insert(ticket);

            switch (connection.frame.Scan(connection.bytes)) {
                case StreamFrame::State::Malformed:
                    return close(ticket);
                case StreamFrame::State::Partial:
                    if (connection.frame.Needed() > kMaxRecordBytes) {
                        return refuse(ticket, "it declares " +
                                                  std::to_string(connection.frame.Needed()) +
                                                  " bytes, and a record may take " +
                                                  std::to_string(kMaxRecordBytes));
                    }
                    // Hold no more than the stream has declared so far.
                    connection.bytes.reserve(connection.frame.Needed());
                    continue;
                case StreamFrame::State::Whole: {
                    Result<Event> record =
                        DecodeEvent(std::span(connection.bytes).first(connection.frame.End()));
                    // Bytes after the first record are never read as records.
                    if (record) whole.emplace(ticket, Whole{std::move(*record), now});
                    return close(ticket);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        refuse(ticket, "out of memory");
    }
}

void Intake::Loop::refuse(uint64_t ticket, const std::string& why) {
    auto found = open.find(ticket);
    if (found == open.end()) return;
    Logf("Refusing a record from %s: %s", PeerName(found->second.fd.Get()).c_str(), why.c_str());
    close(ticket);
}

void Intake::Loop::close(uint64_t ticket) {
    auto found = open.find(ticket);
    if (found == open.end()) return;
    buffered -= found->second.bytes.size();
    sending.erase(ticket);
    open.erase(found);  // closing the descriptor also takes it out of the epoll set
}

void Intake::Loop::sweep(Clock::time_point now) {
    lastSweep = now;
    std::vector<std::pair<uint64_t, std::string>> late;
    for (const auto& [ticket, connection] : open) {
        if (now - connection.lastProgress >= kStallTimeout)
            late.emplace_back(
                ticket, "nothing arrived for " + std::to_string(kStallTimeout.count()) + " s");
        else if (now - connection.opened >= kRecordTimeout)
            late.emplace_back(ticket,
                              "not whole after " + std::to_string(kRecordTimeout.count()) + " s");
    }
    for (const auto& [ticket, why] : late) refuse(ticket, why);
}

void Intake::Loop::handOnInTurn(Clock::time_point now) {
    while (!whole.empty()) {
        auto first = whole.begin();
        bool earlierSending = !sending.empty() && *sending.begin() < first->first;
        if (earlierSending && now - first->second.since < kOrderHold) return;
        if (!queue.WaitForRoom(0ms)) {
            waitForRoom();
            if (stopping) return;
            continue;
        }
        Log(first->second.record.String());
        queue.Push(std::move(first->second.record));
        whole.erase(first);
    }
}

// The frame loop is behind: stop reading until it has taken some records. Peers wait in their
// sockets meanwhile, and the time they wait is not held against them.
void Intake::Loop::waitForRoom() {
    while (!queue.WaitForRoom(100ms)) {
        pollfd stop{stopFd, POLLIN, 0};
        if (poll(&stop, 1, 0) == 1) {
            stopping = true;
            return;
        }
    }
    Clock::time_point now = Clock::now();
    for (auto& [ticket, connection] : open) connection.lastProgress = now;
}

Intake::Intake(std::unique_ptr<Loop> loop, UniqueFd stop)
    : loop(std::move(loop)), stop(std::move(stop)) {
    thread = std::thread([this] { this->loop->Run(); });
}

Result<std::unique_ptr<Intake>> Intake::Start(UniqueFd listener, ActQueue& queue) {
    int flags = fcntl(listener.Get(), F_GETFL);
    if (flags < 0 || fcntl(listener.Get(), F_SETFL, flags | O_NONBLOCK) < 0)
        return Failure("intake: " + SystemReason(errno));
    UniqueFd epoll(epoll_create1(EPOLL_CLOEXEC));
    if (!epoll) return Failure("intake: epoll: " + SystemReason(errno));
    UniqueFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop) return Failure("intake: eventfd: " + SystemReason(errno));
    epoll_event onStop{EPOLLIN, {.u64 = kStopTag}};
    epoll_event onListener{EPOLLIN, {.u64 = kListenerTag}};
    if (epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, stop.Get(), &onStop) != 0 ||
        epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, listener.Get(), &onListener) != 0)
        return Failure("intake: epoll: " + SystemReason(errno));
    auto loop = std::make_unique<Loop>(std::move(listener), std::move(epoll), stop.Get(), queue);
    return std::unique_ptr<Intake>(new Intake(std::move(loop), std::move(stop)));
}

Intake::~Intake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(stop.Get(), &one, sizeof one);
    thread.join();
}

}  // namespace lumra
