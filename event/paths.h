#pragma once
// The fields of a record that name files (the picture or save target, the font file), checked as
// texts before anything is looked up.

#include "base/error.h"
#include "event/event.h"

namespace lumra {

// Fails when ImageURI or Font holds a NUL byte (base/path_text.h), whatever the code: neither a
// path nor a font name can hold one.
Result<void> CheckRecordPaths(const Event& event);

}  // namespace lumra
