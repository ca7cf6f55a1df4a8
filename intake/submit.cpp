// Cues handed in by other threads of the stage (the web console): split and parsed on the
// caller's thread, answered like a text line, then queued on the intake's thread among the
// records of every other peer, in the order they were handed in.

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "intake/loop.h"
#include "intake/words.h"

namespace lumra {

using namespace loop;

std::string Intake::Submit(std::string_view line) {
    return loop->Submit(line);
}

Result<void> Intake::Loop::WatchSubmitted() {
    submittedFd = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!submittedFd) return Failure("intake: eventfd: " + SystemReason(errno));
    epoll_event interest{EPOLLIN, {.u64 = kSubmittedTag}};
    if (epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, submittedFd.Get(), &interest) != 0)
        return Failure("intake: epoll: " + SystemReason(errno));
    return {};
}

std::string Intake::Loop::Submit(std::string_view line) {
    Result<std::vector<std::string>> words = SplitWords(line);
    if (words && words->empty()) return "OK";  // a blank line or a comment: nothing to do
    Result<Event> record = words ? sources.Parse(*words) : std::unexpected(words.error());
    if (!record) {
        std::string reason = record.error().text;
        std::replace_if(
            reason.begin(), reason.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        return "ERR " + reason;
    }
    {
        // The intake stops taking them while the frame loop is behind: wait, as peers wait in
        // their sockets.
        std::unique_lock lock(submittedMutex);
        submittedRoom.wait(lock,
                           [&] { return submitted.size() < kMaxSubmitted || submittedClosed; });
        if (submittedClosed)
            return "OK";  // the stage is ending: dropped like records still arriving
        submitted.push_back(std::move(*record));
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(submittedFd.Get(), &one, sizeof one);
    return "OK";
}

void Intake::Loop::CloseSubmitted() {
    std::lock_guard lock(submittedMutex);
    submittedClosed = true;
    submittedRoom.notify_all();
}

void Intake::Loop::takeSubmitted(Clock::time_point now) {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t got = read(submittedFd.Get(), &count, sizeof count);
    std::deque<Event> taken;
    {
        std::lock_guard lock(submittedMutex);
        taken.swap(submitted);
        submittedRoom.notify_all();
    }
    for (Event& record : taken) queueWhole(std::move(record), now);
}

}  // namespace lumra
