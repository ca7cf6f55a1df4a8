/*
 * Runs the cue parser on a worker pool and gathers outcomes for the intake thread. Each outcome,
 * whether parsed, refused or given up as hung, goes through Output::Add, which stores it and
 * signals the descriptor that ReadyFd exposes. TakeParsed then empties the list in one go.
 */
#include "intake/cue_workers.h"

#include <utility>

#include "base/event_fd.h"
#include "base/mutex_protected.h"
#include "intake/intake.h"

namespace lumra {

struct CueWorkers::Output {
    explicit Output(EventFd ready) : ready(std::move(ready)) {}

    void Add(Parsed cue) {
        // Stored before the signal, so a reader woken by it finds the cue in the list.
        parsed.WithLocked([&](std::vector<Parsed>& list) { list.push_back(std::move(cue)); });
        ready.Signal();
    }

    const EventFd ready;
    MutexProtected<std::vector<Parsed>> parsed;
};

CueWorkers::CueWorkers(std::shared_ptr<Output> shared, CueParser parse,
                       std::chrono::milliseconds hungAfter)
    : output(std::move(shared)),
      hungAfter(hungAfter),
      pool({.Name = "lumra-parse",
            .Workers = kThreads,
            // The caller's count may go past kMaxWaiting by one datagram's cues.
            .MaxWaiting = kMaxWaiting + Intake::kMaxCuesPerDatagram,
            .MaxExtra = kMaxExtra,
            .JoinWithin = kQuitWait},
           [output = output, parse = std::move(parse)](const Job& job) {
               Result<Event> record = parse(job.words);
               output->Add({job.ticket, record ? Result<std::optional<Event>>(std::move(*record))
                                               : std::unexpected(record.error())});
           }) {}

Result<std::unique_ptr<CueWorkers>> CueWorkers::Start(CueParser parse,
                                                      std::chrono::milliseconds hungAfter) {
    auto output = std::make_shared<Output>(LUMRA_TRY(EventFd::Create()));
    return std::unique_ptr<CueWorkers>(
        new CueWorkers(std::move(output), std::move(parse), hungAfter));
}

CueWorkers::~CueWorkers() = default;

int CueWorkers::ReadyFd() const {
    return output->ready.Fd();
}

void CueWorkers::Submit(uint64_t ticket, std::vector<std::string> words) {
    // A refused post is answered at once, so the ticket does not go without an outcome.
    if (!pool.TryPost({ticket, std::move(words)})) Complete(ticket, Failure("the stage is busy"));
}

void CueWorkers::Complete(uint64_t ticket, Result<std::optional<Event>> outcome) {
    output->Add({ticket, std::move(outcome)});
}

void CueWorkers::SettleHung() {
    for (const std::shared_ptr<const Job>& job : pool.DeclareHung(hungAfter))
        Complete(job->ticket, Failure("its files did not answer within " +
                                    std::to_string(hungAfter.count()) + " ms"));
}

std::vector<CueWorkers::Parsed> CueWorkers::TakeParsed() {
    // Drained before the list is taken: the other way round, a cue added in between would lose its
    // signal and sit unnoticed. This way the worst case is a wake-up that finds nothing.
    output->ready.Drain();
    return output->parsed.WithLocked(
        [](std::vector<Parsed>& list) { return std::exchange(list, {}); });
}

}  // namespace lumra
