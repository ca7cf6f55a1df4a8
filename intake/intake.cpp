#include "intake/intake.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <thread>
#include <utility>

#include "base/log.h"
#include "event/stream.h"
#include "intake/act_queue.h"
#include "intake/loop.h"

namespace lumra {

using namespace loop;

namespace {

// Connections the descriptor limit leaves room for, at most kMaxConnections.
size_t connectionLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return Intake::kMaxConnections;
    size_t files = static_cast<size_t>(limit.rlim_cur);
    size_t room = files > 2 * Intake::kReservedFiles ? files - Intake::kReservedFiles : files / 2;
    return std::clamp<size_t>(room, 1, Intake::kMaxConnections);
}

Result<void> watch(int epoll, int fd, uint64_t tag, uint32_t events = EPOLLIN) {
    epoll_event interest{events, {.u64 = tag}};
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &interest) != 0)
        return Failure("intake: epoll: " + SystemReason(errno));
    return {};
}

Result<void> nonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return Failure("intake: " + SystemReason(errno));
    return {};
}

}  // namespace

std::string AddressText(const sockaddr_storage& address) {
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

std::string PeerName(int connection) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getpeername(connection, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return "a peer that has gone";
    return AddressText(address);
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

Intake::Loop::Loop(UniqueFd listener, UniqueFd epoll, int stopFd, ActQueue& queue,
                   CueSources sources)
    : listener(std::move(listener)),
      epoll(std::move(epoll)),
      stopFd(stopFd),
      queue(queue),
      sources(std::move(sources)),
      maxConnections(connectionLimit()) {}

void Intake::Loop::Run() {
    std::array<epoll_event, kEventsPerWait> events;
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
        // Peers with bytes left over from their last turn, then the others in the order they
        // became ready, which is the order their bytes arrived (connections and datagrams are
        // edge-triggered, so a peer's place is that of its newest bytes): a cue sent after
        // another, through any intake, is read after it.
        std::vector<uint64_t> leftOver = std::exchange(again, {});
        for (uint64_t tag : leftOver) dispatch(tag, now);
        for (int i = 0; i < count && !stopping; ++i)
            dispatch(events[static_cast<size_t>(i)].data.u64, now);
        if (stopping) break;
        for (auto it = resting.begin(); it != resting.end();) {
            if (now < it->second) {
                ++it;
                continue;
            }
            // Modifying the interest reports a listener with connections still waiting.
            epoll_event interest{EPOLLIN | EPOLLET, {.u64 = it->first}};
            int fd = it->first == kListenerTag ? listener.Get() : sources.Lines.Get();
            epoll_ctl(epoll.Get(), EPOLL_CTL_MOD, fd, &interest);
            it = resting.erase(it);
        }
        if (now - lastSweep >= kSweepEvery) sweep(now);
        handOnInTurn(now);
    }
}

// Reports `fd` again, behind the peers already waiting, if it still has bytes: an edge-triggered
// peer is otherwise only reported when new bytes come.
void Intake::Loop::rearm(int fd, uint64_t tag) {
    uint32_t events = EPOLLIN | EPOLLET;
    if (tag != kOscTag) events |= EPOLLRDHUP;
    epoll_event interest{events, {.u64 = tag}};
    if (epoll_ctl(epoll.Get(), EPOLL_CTL_MOD, fd, &interest) != 0) again.push_back(tag);
}

void Intake::Loop::dispatch(uint64_t tag, Clock::time_point now) {
    if (tag == kStopTag)
        stopping = true;
    else if (tag == kListenerTag)
        acceptAll(listener.Get(), kListenerTag, now);
    else if (tag == kTextListenerTag)
        acceptAll(sources.Lines.Get(), kTextListenerTag, now);
    else if (tag == kOscTag)
        readDatagrams(now);
    else if (tag == kSubmittedTag)
        takeSubmitted(now);
    else if (tag & kTextBit)
        serveLines(tag, now);
    else
        serve(tag, now);
}

std::chrono::milliseconds Intake::Loop::nextWait(Clock::time_point now) const {
    if (!again.empty()) return 0ms;  // peers whose turn ended with bytes left
    if (!whole.empty()) return 1ms;  // a record held for its turn
    auto until = lastSweep + kSweepEvery;
    for (const auto& [tag, end] : resting) until = std::min(until, end);
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    return std::clamp<std::chrono::milliseconds>(wait, 0ms, kSweepEvery);
}

// Lets a listener rest a moment after an error that passes with time (out of descriptors or
// memory), instead of spinning on it.
void Intake::Loop::rest(int fd, uint64_t tag, Clock::time_point now) {
    epoll_event none{0, {.u64 = tag}};
    epoll_ctl(epoll.Get(), EPOLL_CTL_MOD, fd, &none);
    resting[tag] = now + kAcceptRest;
}

// Closes the oldest unfinished binary connection, or else the oldest text connection; false when
// there is none.
bool Intake::Loop::makeRoom() {
    if (!open.empty()) {
        refuse(open.begin()->first, "closing the oldest unfinished connection to make room");
        return true;
    }
    if (!lines.empty()) {
        refuseLines(lines.begin()->first, "closing the oldest text connection to make room");
        return true;
    }
    return false;
}

void Intake::Loop::acceptAll(int fd, uint64_t tag, Clock::time_point now) {
    for (;;) {
        if (open.size() + lines.size() >= maxConnections) makeRoom();
        int connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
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
                    if (makeRoom()) continue;
                    [[fallthrough]];
                default:
                    // The listener stays: whatever failed, the next connection may be taken.
                    Logf("Accepting a connection failed: %s", SystemReason(error).c_str());
                    rest(fd, tag, now);
                    return;
            }
        }
        if (tag == kTextListenerTag) {
            openLines(UniqueFd(connection), now);
            continue;
        }
        uint64_t ticket = nextTicket++;
        auto [entry, added] =
            open.try_emplace(ticket, Connection{UniqueFd(connection), {}, {}, now, now});
        // A client that connected, wrote and closed before a later cue was sent has its bytes
        // here already: read them now, ahead of what the later cue's peer sent. Most records
        // are whole at once and never need watching.
        readFrom(ticket, entry->second, now);
        if (!open.contains(ticket)) continue;
        epoll_event interest{EPOLLIN | EPOLLRDHUP | EPOLLET, {.u64 = ticket}};
        if (epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, connection, &interest) != 0) {
            Logf("Dropping a connection from %s: %s", PeerName(connection).c_str(),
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
        for (int turn = 0;; ++turn) {
            if (turn == kReadsPerTurn) {
                again.push_back(ticket);  // edge-triggered: no new event for what is left
                return;
            }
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
    const std::string stalled =
        "nothing arrived for " + std::to_string(kStallTimeout.count()) + " s";
    for (const auto& [ticket, connection] : open) {
        if (now - connection.lastProgress >= kStallTimeout)
            late.emplace_back(ticket, stalled);
        else if (now - connection.opened >= kRecordTimeout)
            late.emplace_back(ticket,
                              "not whole after " + std::to_string(kRecordTimeout.count()) + " s");
    }
    for (const auto& [ticket, why] : late) refuse(ticket, why);
    // A text connection may rest between lines as long as it likes, but not inside one.
    late.clear();
    for (const auto& [tag, connection] : lines)
        if (!connection.line.empty() && now - connection.lastProgress >= kStallTimeout)
            late.emplace_back(tag, stalled);
    for (const auto& [tag, why] : late) refuseLines(tag, why);
}

void Intake::Loop::queueWhole(Event record, Clock::time_point now) {
    whole.emplace(nextTicket++, Whole{std::move(record), now});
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
    for (auto& [tag, connection] : lines) connection.lastProgress = now;
}

Intake::Intake(std::unique_ptr<Loop> loop, UniqueFd stop)
    : loop(std::move(loop)), stop(std::move(stop)) {
    thread = std::thread([this] { this->loop->Run(); });
}

Result<std::unique_ptr<Intake>> Intake::Start(UniqueFd listener, ActQueue& queue,
                                              CueSources sources) {
    UniqueFd epoll(epoll_create1(EPOLL_CLOEXEC));
    if (!epoll) return Failure("intake: epoll: " + SystemReason(errno));
    UniqueFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop) return Failure("intake: eventfd: " + SystemReason(errno));
    LUMRA_TRY(watch(epoll.Get(), stop.Get(), kStopTag));
    LUMRA_TRY(nonBlocking(listener.Get()));
    LUMRA_TRY(watch(epoll.Get(), listener.Get(), kListenerTag, EPOLLIN | EPOLLET));
    if (sources.Lines) {
        LUMRA_TRY(nonBlocking(sources.Lines.Get()));
        LUMRA_TRY(watch(epoll.Get(), sources.Lines.Get(), kTextListenerTag, EPOLLIN | EPOLLET));
    }
    if (sources.Osc) {
        LUMRA_TRY(nonBlocking(sources.Osc.Get()));
        LUMRA_TRY(watch(epoll.Get(), sources.Osc.Get(), kOscTag, EPOLLIN | EPOLLET));
    }
    auto loop = std::make_unique<Loop>(std::move(listener), std::move(epoll), stop.Get(), queue,
                                       std::move(sources));
    LUMRA_TRY(loop->WatchSubmitted());
    return std::unique_ptr<Intake>(new Intake(std::move(loop), std::move(stop)));
}

Intake::~Intake() {
    loop->CloseSubmitted();
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(stop.Get(), &one, sizeof one);
    thread.join();
}

}  // namespace lumra
