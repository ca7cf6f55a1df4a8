#include "stage/intake.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "event/stream.h"

namespace lumra {
namespace {

// Written before any thread that reads it exists; read-only afterwards.
uint32_t stageWindowID = 0;

// Failures that concern one connection or pass with time; anything else ends the accept loop.
bool acceptCanRetry(int error) {
    switch (error) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
            return true;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            // Out of descriptors or memory, e.g. many idle clients: wait for some to go.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return true;
        default:
            return false;
    }
}

}  // namespace

uint32_t StageWindowID() {
    return stageWindowID;
}
void SetStageWindowID(uint32_t id) {
    stageWindowID = id;
}

SDL_Event EventGenerator::CreateEvent(Event event, uint32_t windowID) {
    SDL_Event wakeUp{};
    wakeUp.user.type = SDL_USEREVENT;
    wakeUp.user.timestamp = SDL_GetTicks();
    wakeUp.user.windowID = windowID;
    wakeUp.user.code = event.Code;
    wakeUp.user.data1 = nullptr;
    wakeUp.user.data2 = nullptr;
    std::lock_guard lock(actsMutex);
    acts.push_back(std::move(event));
    return wakeUp;
}

std::optional<SDL_Event> EventGenerator::NextEvent() {
    SDL_Event event;
    if (paused) {
        int got = SDL_WaitEvent(&event);
        paused = false;
        if (got == 0) return std::nullopt;
        return event;
    }
    if (SDL_PollEvent(&event) == 0) return std::nullopt;
    return event;
}

std::optional<Event> EventGenerator::Act() {
    std::lock_guard lock(actsMutex);
    if (acts.empty()) return std::nullopt;
    Event event = std::move(acts.front());
    acts.pop_front();
    return event;
}

void EventGenerator::Close() {
    std::lock_guard lock(postingLock);
    closed = true;
}

uint64_t ArrivalOrder::Enter(int fd) {
    std::lock_guard lock(mutex);
    pending.emplace(next, fd);
    return next++;
}

void ArrivalOrder::WaitForTurn(uint64_t ticket) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    std::unique_lock lock(mutex);
    std::vector<pollfd> earlier;
    for (;;) {
        earlier.clear();
        for (const auto& [other, fd] : pending) {
            if (other >= ticket) break;
            earlier.push_back({fd, POLLIN, 0});
        }
        // Readable means bytes or the peer's end are waiting: that connection's record is on its
        // way (or already read, with its end still unread) and comes first.
        bool before = false;
        if (!earlier.empty() && poll(earlier.data(), earlier.size(), 0) > 0) {
            for (const pollfd& p : earlier)
                if (p.revents != 0) before = true;
        }
        if (!before || Clock::now() >= deadline) return;
        // Readiness changes without notice; look again soon even if nobody leaves.
        left.wait_for(lock, std::chrono::milliseconds(2));
    }
}

void ArrivalOrder::Leave(uint64_t ticket) {
    {
        std::lock_guard lock(mutex);
        pending.erase(ticket);
    }
    left.notify_all();
}

Result<void> QueueAndPost(EventGenerator& generator, Event event) {
    std::lock_guard lock(generator.postingLock);
    if (generator.closed) return {};
    SDL_Event wakeUp = generator.CreateEvent(std::move(event), StageWindowID());
    if (SDL_PushEvent(&wakeUp) < 0) return Failure(SDL_GetError());
    return {};
}

void StopStage(const std::string& text) {
    std::fflush(stdout);
    std::string line = text + "\n";
    [[maybe_unused]] ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    // Other threads may be inside SDL or the logger: leave without running destructors.
    std::_Exit(2);
}

void ListenForCommands(UniqueFd listener, std::shared_ptr<EventGenerator> generator) {
    for (;;) {
        int connection = accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (acceptCanRetry(errno)) continue;
            return;
        }
        uint64_t ticket = generator->Arrivals.Enter(connection);
        try {
            std::thread(handleConnection, UniqueFd(connection), ticket, generator).detach();
        } catch (const std::system_error& error) {
            // Out of threads: this one record is lost, the stage goes on.
            generator->Arrivals.Leave(ticket);
            Logf("Dropping a connection: %s", error.what());
        }
    }
}

void handleConnection(UniqueFd connection, uint64_t ticket,
                      std::shared_ptr<EventGenerator> generator) {
    // Leaves the arrival order before `connection` closes, on every way out.
    struct Turn {
        ArrivalOrder& order;
        uint64_t ticket;
        ~Turn() { order.Leave(ticket); }
    } turn{generator->Arrivals, ticket};

    FdSource source(connection.Get());
    StreamDecoder decoder(source);
    Result<Event> event = decoder.Decode();
    if (!event) return;
    generator->Arrivals.WaitForTurn(ticket);
    Log(event->String());
    if (auto posted = QueueAndPost(*generator, std::move(*event)); !posted)
        StopStage(posted.error().text);
}

}  // namespace lumra
