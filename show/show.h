#pragma once
// A show being run: its cue list with one cue on standby, and GO, which carries out the standby
// cue and moves standby to the next. Every operation may come from any thread.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/guarded.h"
#include "show/cue_list.h"

namespace lumra {

// Carries out a cue's text line as the word intakes take one; the answer, "OK" or "ERR <reason>".
using CarryOut = std::function<std::string(std::string_view line)>;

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
    // The cue on standby, and standby moved to the next; at the end, the error "the show has
    // ended" and nothing changes.
    Result<Taken> Go();
    // GO carried out: the cue taken, logged with its number and name, its line given to
    // `carryOut`; the answer. A broken cue answers "ERR <why>" and is passed all the same. GOs
    // from several threads are carried out in the order they take their cues.
    std::string Go(const CarryOut& carryOut);
    // Standby one cue up, nothing undone; it stays on the first cue.
    void Back();
    // Cue `index` on standby; an error when there is no such cue.
    Result<void> Standby(size_t index);
    // The show file's new list: standby stays on the cue of the same name (the one nearest its
    // place when several have it), else at the same place, or at the end when the list is
    // shorter.
    void Replace(CueList list);
    ShowState State() const;

private:
    Guarded<ShowState> state;
    std::mutex carrying;  // held from taking a cue until its line is handed on
};

}  // namespace lumra
