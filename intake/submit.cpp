// Cues handed in by other threads of the stage (the web console): split and parsed on the
// caller's thread (never the intake's), answered like a text line, then taken on the intake's
// thread in the order they were handed in, each with its ticket, held for its turn among the
// records of every other peer and handed on as those are.

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "intake/intake_loop.h"
#include "intake/words.h"

namespace lumra {

using namespace loop;

std::string Intake::Submit(std::string_view line) {
    return loop->Submit(line);
}

Result<void> IntakeLoop::WatchSubmitted() {
    submitParse = sources.Parse;
    submittedFd = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!submittedFd) return Failure("intake: eventfd: " + SystemReason(errno));
    epoll_event interest{EPOLLIN, {.u64 = kSubmittedTag}};
    if (epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, submittedFd.Get(), &interest) != 0)
        return Failure("intake: epoll: " + SystemReason(errno));
    return {};
}

std::string IntakeLoop::Submit(std::string_view line) {
    Result<std::vector<std::string>> words = SplitWords(line);
    if (words && words->empty()) return "OK";  // a blank line or a comment: nothing to do
    if (words && !submitParse) return "ERR the stage takes only binary records";
    Result<Event> record = words ? submitParse(*words) : std::unexpected(words.error());
    if (!record) {
        std::string reason = record.error().text;
        std::replace_if(
            reason.begin(), reason.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        return "ERR " + reason;
    }
    {
        // The intake stops taking them while the frame loop is behind (the records it holds
        // count against the act queue's budget): wait, as peers wait in their sockets.
        std::unique_lock lock(submittedMutex);
        submittedRoom.wait(
            lock, [&] { return submitted.size() < Intake::kMaxSubmitted || submittedClosed; });
        if (submittedClosed)
            return "OK";  // the stage is ending: dropped like records still arriving
        submitted.push_back(std::move(*record));
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(submittedFd.Get(), &one, sizeof one);
    return "OK";
}

void IntakeLoop::CloseSubmitted() {
    std::lock_guard lock(submittedMutex);
    submittedClosed = true;
    submittedRoom.notify_all();
}

void IntakeLoop::takeSubmitted(Clock::time_point now) {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t got = read(submittedFd.Get(), &count, sizeof count);
    std::deque<Event> taken;
    {
        std::lock_guard lock(submittedMutex);
        taken.swap(submitted);
        submittedRoom.notify_all();
    }
    for (Event& record : taken) {
        holdWhole(nextTicket++, std::move(record), now);
        if (stopping) return;
    }
    handOnInTurn(now);
}

}  // namespace lumra
