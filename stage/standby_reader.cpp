#include "stage/standby_reader.h"

#include <optional>
#include <utility>

#include "base/mutex_protected.h"

namespace lumra {

struct StandbyReader::Shared {
    explicit Shared(std::function<Result<Event>(const std::string&)> parse)
        : parse(std::move(parse)) {}

    struct Slot {
        std::optional<std::pair<std::string, std::string>> next;  // line and name
        // Emptied when the reader goes: the loader it hands records to may go next.
        std::function<void(const Event&, const std::string&)> prepare;
    };

    void readNext() {
        auto wanted = slot.WithLocked([](Slot& s) { return std::exchange(s.next, std::nullopt); });
        if (!wanted) return;
        Result<Event> record = parse(wanted->first);
        if (!record) return;
        // Under the lock, so that once the reader has emptied it, no call is under way.
        slot.WithLocked([&](Slot& s) {
            if (s.prepare) s.prepare(*record, wanted->second);
        });
    }

    const std::function<Result<Event>(const std::string&)> parse;
    MutexProtected<Slot> slot;
};

StandbyReader::StandbyReader(std::function<Result<Event>(const std::string& line)> parse,
                             std::function<void(const Event&, const std::string& name)> prepare)
    : shared(std::make_shared<Shared>(std::move(parse))),
      pool({.Name = "lumra-standby",
            .Workers = 1,
            .MaxWaiting = 1,  // one waiting job reads whichever cue is newest when it runs
            .MaxExtra = kMaxExtra,
            .JoinWithin = kEndWait},
           [shared = shared](const Wanted&) { shared->readNext(); }) {
    shared->slot.WithLocked([&](Shared::Slot& s) { s.prepare = std::move(prepare); });
}

StandbyReader::~StandbyReader() {
    shared->slot.WithLocked([](Shared::Slot& s) {
        s.next.reset();
        s.prepare = nullptr;
    });
}

void StandbyReader::Read(std::string line, std::string name) {
    shared->slot.WithLocked(
        [&](Shared::Slot& s) { s.next.emplace(std::move(line), std::move(name)); });
    pool.DeclareHung(kHungAfter);
    pool.TryPost({});  // refused: a job waits already, and will read this one
}

}  // namespace lumra
