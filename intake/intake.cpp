#include "intake/intake.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "intake/intake_loop.h"

namespace lumra {

using namespace loop;

namespace {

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

Intake::Intake(std::unique_ptr<IntakeLoop> loop, UniqueFd stop)
    : loop(std::move(loop)), stop(std::move(stop)) {
    thread = std::thread([this] { this->loop->Run(); });
}

Result<std::unique_ptr<Intake>> Intake::Start(UniqueFd listener, ActQueue& queue,
                                              CueSources sources, AllowList allow) {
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
    std::unique_ptr<CueWorkers> workers;
    if (sources.Parse && (sources.Lines || sources.Osc)) {
        workers = LUMRA_TRY(CueWorkers::Start(sources.Parse));
        LUMRA_TRY(watch(epoll.Get(), workers->ReadyFd(), kParsedTag, EPOLLIN | EPOLLET));
    }
    auto loop =
        std::make_unique<IntakeLoop>(std::move(listener), std::move(epoll), stop.Get(), queue,
                                     std::move(sources), std::move(workers), std::move(allow));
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
