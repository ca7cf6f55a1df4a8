#include "stage/intake.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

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
        try {
            std::thread(handleConnection, UniqueFd(connection), generator).detach();
        } catch (const std::system_error& error) {
            // Out of threads: this one record is lost, the stage goes on.
            Logf("Dropping a connection: %s", error.what());
        }
    }
}

void handleConnection(UniqueFd connection, std::shared_ptr<EventGenerator> generator) {
    FdSource source(connection.Get());
    StreamDecoder decoder(source);
    Result<Event> event = decoder.Decode();
    if (!event) return;
    Log(event->String());
    if (auto posted = QueueAndPost(*generator, std::move(*event)); !posted)
        StopStage(posted.error().text);
}

}  // namespace lumra
