/*
 * Loads the cue list, wraps it in a shared Show, then starts a watch whose callback swaps changed
 * cues into that same object, so pointers to the show stay valid across a reload.
 */
#include "stage/show_open.h"

#include "base/log.h"
#include "stage/screen.h"

namespace lumra {

Result<OpenShow> openShow(FolderWords inFolder) {
    std::optional<std::string> path = ProcessEnvironment("LUMRA_SHOW");
    if (!path || path->empty()) return OpenShow();
    Result<CueList> list = ReadCueList(*path, inFolder);
    if (!list) return Failure("LUMRA_SHOW: " + list.error().text);
    // Copied before the list is moved away below: the log lines and the watch still need it.
    std::string file = list->File;
    Logf("Show %s: %zu cues", file.c_str(), list->Cues.size());
    OpenShow open;
    open.show = std::make_shared<Show>(std::move(*list));
    Result<std::unique_ptr<ShowWatch>> watch = ShowWatch::Start(
        file, std::move(inFolder), [show = open.show, file](Result<CueList> changed) {
            // The callback shares ownership of the show, so the object lives as long as the
            // callback does.
            if (!changed) {
                Logf("Show file not read again, its cues stay as they were: %s",
                     changed.error().text.c_str());
                return;
            }
            Logf("Show %s read again: %zu cues", file.c_str(), changed->Cues.size());
            show->Replace(std::move(*changed));
        });
    if (!watch) return Failure("LUMRA_SHOW: " + watch.error().text);
    open.watch = std::move(*watch);
    return open;
}

}  // namespace lumra
