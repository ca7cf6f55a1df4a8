/*
 * Passes ImageURI, then Font, to CheckPathText and returns the first failure.
 */
#include "event/paths.h"

#include "base/path_text.h"

namespace lumra {

Result<void> CheckRecordPaths(const Event& event) {
    LUMRA_TRY(CheckPathText(event.ImageURI));
    return CheckPathText(event.Font);
}

}  // namespace lumra
