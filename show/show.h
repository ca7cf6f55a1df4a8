#pragma once
// A show being run: its cue list with one cue on standby, and GO, which takes the standby cue
// and moves standby to the next. The intake alone moves standby (show_words.h), in the turn of
// the word that asks for it; the listing and a new reading of the file may come from any thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/mutex_protected.h"
#include "show/cue_list.h"

namespace lumra {

// The list and where standby stands: no standby once the show has ended.
struct ShowState {
    CueList List;
    std::optional<size_t> Standby;
};

class Show {
public:
    // Standby on the first cue (at the end for an empty list).
    explicit Show(CueList list);
    Show(const Show&) = delete;
    Show& operator=(const Show&) = delete;

    // What GO took.
    struct Taken {
        size_t Index;
        size_t Count;  // cues in the list then
        Cue What;      // the cue as it was when taken
    };
    // The cue on standby, logged with its number and name, and standby moved to the next (a
    // broken cue is taken and passed like any other); at the end, the error "the show has
    // ended" and nothing changes.
    Result<Taken> Go();
    // Standby one cue up, nothing undone; it stays on the first cue.
    void Back();
    // Cue `index` on standby; an error when there is no such cue.
    Result<void> Standby(size_t index);
    // The show file's new list: standby stays on the cue of the same name (the one nearest its
    // place when several have it), else at the same place, or at the end when the list is
    // shorter.
    void Replace(CueList list);
    ShowState State() const;

    // `ready` is called with the cue on standby whenever standby moves (and at once, for the
    // one on standby now), so that its files are read before it is called: after GO, back,
    // standby and a new list. Not for a broken cue, nor at the end. It is called from the
    // thread that moved standby (the intake's, for GO) and must not wait.
    void OnStandby(std::function<void(const Cue&)> ready);
    // `moved` is called with where standby stands (none: the show has ended) whenever it moves,
    // a broken cue and the end included, from the thread that moved it; it must not wait.
    void OnMoved(std::function<void(std::optional<size_t>)> moved);

private:
    // Calls `ready` with the cue on standby now, if any, and `moved` with where standby stands.
    void announce();

    MutexProtected<ShowState> state;
    MutexProtected<std::function<void(const Cue&)>> ready;
    MutexProtected<std::function<void(std::optional<size_t>)>> moved;
};

}  // namespace lumra
