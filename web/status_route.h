#pragma once
// GET /status: the status bar's figures, and where the show stands when one is loaded.

#include <microhttpd.h>

#include "web/frames.h"
#include "web/show_info.h"

namespace lumra::web {

// Answers {"records", "live", "fonts", "frame", "show": {"file", "standby", "name", "left"}};
// "show" is null when no show is loaded.
MHD_Result AnswerStatus(MHD_Connection* connection, const ViewFrames& frames, const ShowInfo& show);

}  // namespace lumra::web
