/*
 * Owns the thread that runs the intake loop: Start builds the stop event and the loop, the
 * constructor launches the thread, and Submit passes lines from other threads to the loop's
 * submitted source.
 */
#include "intake/intake.h"

#include <thread>
#include <utility>

#include "intake/intake_loop.h"

namespace lumra {

Intake::Intake(std::unique_ptr<IntakeLoop> loop, EventFd stop)
    : stop(std::move(stop)), loop(std::move(loop)) {
    // The parameter `loop` is already moved from, so the thread must go through the member.
    thread = std::thread([this] { this->loop->Run(); });
}

Result<std::unique_ptr<Intake>> Intake::Start(UniqueFd listener, ActQueue& queue,
                                              CueSources sources, AllowList allow) {
    EventFd stop = LUMRA_TRY(EventFd::Create());
    std::unique_ptr<IntakeLoop> loop = LUMRA_TRY(IntakeLoop::Create(
        std::move(listener), stop.Fd(), queue, std::move(sources), std::move(allow)));
    return std::unique_ptr<Intake>(new Intake(std::move(loop), std::move(stop)));
}

bool Intake::Submit(std::string line, std::function<void(std::string answer)> answer,
                    int64_t showAt) {
    return loop->Submitted().Submit(std::move(line), std::move(answer), showAt);
}

Intake::~Intake() {
    // Closed before the stop, so no new line comes in; what is left is answered after the join,
    // once the loop's thread has ended.
    loop->Submitted().Close();
    stop.Signal();
    thread.join();
    loop->Submitted().AnswerAll("ERR the stage is ending");
}

}  // namespace lumra
