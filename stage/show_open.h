#pragma once
// The show the environment names (LUMRA_SHOW): its file read at start and again whenever it
// changes on disk.

#include <memory>

#include "base/error.h"
#include "event/cue_words.h"
#include "show/show.h"
#include "show/show_watch.h"

namespace lumra {

struct OpenShow {
    std::shared_ptr<Show> show;  // none when LUMRA_SHOW is unset or empty
    std::unique_ptr<ShowWatch> watch;
};

// Reads the show file LUMRA_SHOW names and watches it. A file that cannot be read or watched
// stops the stage; the error names the variable.
Result<OpenShow> openShow(FolderWords inFolder);

}  // namespace lumra
