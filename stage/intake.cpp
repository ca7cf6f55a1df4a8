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

// A record's turn has come: log it, queue it and wake the frame loop.
void handOn(EventGenerator& generator, Event record) {
    Log(record.String());
    if (auto posted = QueueAndPost(generator, std::move(record)); !posted)
        StopStage(posted.error().text);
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
    pending.emplace(next, Connection{fd, std::nullopt});
    return next++;
}

void ArrivalOrder::handOnInTurn(bool force, const std::function<void(Event)>& handOn) {
    // Which of the connections still reading have their bytes or end waiting (one poll for all).
    std::vector<pollfd> reading;
    for (const auto& [ticket, connection] : pending)
        if (!connection.event) reading.push_back({connection.fd, POLLIN, 0});
    if (!force && !reading.empty()) poll(reading.data(), reading.size(), 0);

    auto readingState = reading.begin();
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->second.event) {
            handOn(std::move(*it->second.event));
            it = pending.erase(it);
            continue;
        }
        bool onItsWay = !force && readingState->revents != 0;
        ++readingState;
        if (onItsWay) break;  // its record comes first; its own thread carries on from here
        ++it;                 // idle: nobody waits for it
    }
    handedOn.notify_all();
}

void ArrivalOrder::Finish(uint64_t ticket, std::optional<Event> event,
                          const std::function<void(Event)>& handOn) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::unique_lock lock(mutex);
    if (event) {
        pending.at(ticket).event = std::move(event);
    } else {
        pending.erase(ticket);
    }
    handOnInTurn(false, handOn);
    // Connections ahead that are still reading will hand this record on when they finish.
    while (pending.contains(ticket)) {
        if (handedOn.wait_until(lock, deadline) == std::cv_status::timeout &&
            pending.contains(ticket)) {
            handOnInTurn(true, handOn);
        }
    }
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
            generator->Arrivals.Finish(ticket, std::nullopt, [&generator](Event record) {
                handOn(*generator, std::move(record));
            });
            Logf("Dropping a connection: %s", error.what());
        }
    }
}

void handleConnection(UniqueFd connection, uint64_t ticket,
                      std::shared_ptr<EventGenerator> generator) {
    FdSource source(connection.Get());
    StreamDecoder decoder(source);
    Result<Event> event = decoder.Decode();
    std::optional<Event> decoded;
    if (event) decoded = std::move(*event);
    // A failed stream is silent; it only lets the records behind it go on.
    generator->Arrivals.Finish(ticket, std::move(decoded), [&generator](Event record) {
        handOn(*generator, std::move(record));
    });
}

}  // namespace lumra
