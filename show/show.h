#pragma once
// A show being run: its cue list with one cue on standby, and GO, which carries out the standby
// cue and moves standby to the next. Every operation may come from any thread.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/mutex_protected.h"
#include "show/cue_list.h"

namespace lumra {

// A cue's answer, "OK" or "ERR <reason>", as a text line is answered.
using Answer = std::function<void(std::string answer)>;
// Hands a cue's text line on to be carried out as the word intakes take one; `answer` is called
// once, at once or later, from any thread.
using CarryOut = std::function<void(std::string line, Answer answer)>;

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
    // The cue on standby, logged with its number and name, and standby moved to the next; at
    // the end, the error "the show has ended" and nothing changes.
    Result<Taken> Go();
    // GO carried out: the cue taken and its line handed to `carryOut`, which answers. A broken
    // cue answers "ERR <why>" and is passed all the same; at the end, "ERR the show has ended".
    // GOs from several threads hand their lines on in the order they take their cues.
    void Go(const CarryOut& carryOut, Answer answer);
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
    // one on standby now), so that its files are read before it is called: after GO has handed
    // its cue on, after back, standby and a new list. Not for a broken cue, nor at the end. It
    // is called from the thread that moved standby and must not wait.
    void OnStandby(std::function<void(const Cue&)> ready);

private:
    // Calls `ready` with the cue on standby now, if any.
    void announce();

    MutexProtected<ShowState> state;
    std::mutex readying;  // guards `ready`
    std::function<void(const Cue&)> ready;
    std::mutex carrying;  // held from taking a cue until its line is handed on
};

}  // namespace lumra
