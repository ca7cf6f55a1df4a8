/*
 * Runs a cue list as a position that moves: taking a cue, stepping back, jumping to a number and
 * swapping in a new list each change the state in one locked step, then call announce() once that
 * lock is released. An empty Standby means the end; otherwise it is a valid index into List.Cues,
 * and every move keeps it so. A refused move returns before announce(), so the listeners hear
 * nothing of it.
 */
#include "show/show.h"

#include "base/log.h"

namespace lumra {
namespace {

std::optional<size_t> firstOf(const CueList& list) {
    return list.Cues.empty() ? std::nullopt : std::optional<size_t>(0);
}

// Standby at `index`, or the end when the list is no longer.
std::optional<size_t> placed(size_t index, const CueList& list) {
    return index < list.Cues.size() ? std::optional<size_t>(index) : std::nullopt;
}

// Subtracts the smaller from the larger, as an unsigned 2 - 5 would wrap to a huge number.
size_t distance(size_t a, size_t b) {
    return a > b ? a - b : b - a;
}

}  // namespace

Show::Show(CueList list) : state(ShowState{.List = std::move(list), .Standby = {}}) {
    state.WithLocked([](ShowState& s) { s.Standby = firstOf(s.List); });
}

Result<Show::Taken> Show::Go() {
    Taken taken = LUMRA_TRY(state.WithLocked([](ShowState& s) -> Result<Taken> {
        if (!s.Standby) return Failure("the show has ended");
        size_t index = *s.Standby;
        s.Standby = placed(index + 1, s.List);
        // Numbered from 0, as the console lists the cues and `standby N` names them.
        Logf("GO cue %zu (cues 0 to %zu): %s", index, s.List.Cues.size() - 1,
             s.List.Cues[index].Name.c_str());
        // A copy, so the taker's cue stays whole if Replace swaps the list after the lock is
        // released.
        return Taken{.Index = index, .Count = s.List.Cues.size(), .What = s.List.Cues[index]};
    }));
    announce();
    return taken;
}

void Show::Back() {
    state.WithLocked([](ShowState& s) {
        if (s.List.Cues.empty()) return;
        // The end counts as one past the last cue: with 5 cues, back goes from the end to 4.
        size_t index = s.Standby.value_or(s.List.Cues.size());
        s.Standby = index > 0 ? index - 1 : 0;
    });
    announce();
}

Result<void> Show::Standby(size_t index) {
    LUMRA_TRY(state.WithLocked([index](ShowState& s) -> Result<void> {
        if (index >= s.List.Cues.size())
            return Failure("no cue " + std::to_string(index) + ": the show has " +
                           std::to_string(s.List.Cues.size()) + " cues, from 0");
        s.Standby = index;
        return {};
    }));
    announce();
    return {};
}

void Show::Replace(CueList list) {
    state.WithLocked([&list](ShowState& s) {
        size_t place = s.Standby.value_or(s.List.Cues.size());
        std::optional<size_t> same;
        if (s.Standby) {
            // Refers into the old list, so the search must finish before the new list is moved in
            // below.
            const std::string& name = s.List.Cues[*s.Standby].Name;
            // With standby on 5 and the name now at 3 and 6, the distances 2 and 1 choose 6; on a
            // tie the earlier cue stays.
            for (size_t i = 0; i < list.Cues.size(); ++i)
                if (list.Cues[i].Name == name &&
                    (!same || distance(i, place) < distance(*same, place)))
                    same = i;
        }
        s.List = std::move(list);
        // A show that ended after 5 cues goes on at 5 if the new list is longer, else it stays
        // ended.
        s.Standby = same ? same : placed(place, s.List);
    });
    announce();
}

ShowState Show::State() const {
    return state.WithLocked([](const ShowState& s) { return s; });
}

void Show::OnStandby(std::function<void(const Cue&)> readyCue) {
    ready.WithLocked([&readyCue](auto& call) { call = std::move(readyCue); });
    announce();
}

void Show::OnMoved(std::function<void(std::optional<size_t>)> call) {
    moved.WithLocked([&call](auto& kept) { kept = std::move(call); });
}

void Show::announce() {
    // The cue is copied out so that `ready` runs without holding the state's lock.
    std::optional<Cue> standby = state.WithLocked([this](const ShowState& s) -> std::optional<Cue> {
        // Told under the state's lock, so that two moves are told in the order they were made.
        moved.WithLocked([&s](const auto& call) {
            if (call) call(s.Standby);
        });
        if (!s.Standby || s.List.Cues[*s.Standby].Broken()) return std::nullopt;
        return s.List.Cues[*s.Standby];
    });
    if (!standby) return;
    ready.WithLocked([&standby](const auto& call) {
        if (call) call(*standby);
    });
}

}  // namespace lumra
