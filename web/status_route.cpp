/*
 * Builds the status reply as one JSON object from the frame figures and, with a show loaded, its
 * summary.
 */
#include "web/status_route.h"

#include <nlohmann/json.hpp>
#include <string>

#include "web/exchange.h"

namespace lumra::web {
namespace {

std::string statusJson(const ViewFrames& frames, const ShowInfo& show) {
    Figures figures = frames.GetFigures();
    nlohmann::ordered_json body;
    body["records"] = figures.Records;
    body["live"] = figures.LiveObjects;
    body["fonts"] = figures.Fonts;
    body["frame"] = frames.PaintedNumber();
    // Set first, so that the key is present without a show too.
    body["show"] = nullptr;
    if (show) {
        // One call serves all four values; once the show has ended, standby and name turn null
        // while file and left stay.
        ShowSummary now = show.Summary();
        nlohmann::ordered_json where;
        where["file"] = now.File;
        where["standby"] = now.Standby ? nlohmann::ordered_json(*now.Standby) : nullptr;
        where["name"] = now.Standby ? nlohmann::ordered_json(now.StandbyName) : nullptr;
        where["left"] = now.Left;
        body["show"] = std::move(where);
    }
    // Names may hold bytes that are not UTF-8: replace writes U+FFFD for them, where the default
    // handler would throw.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

MHD_Result AnswerStatus(MHD_Connection* connection, const ViewFrames& frames,
                        const ShowInfo& show) {
    return Answer(connection, MHD_HTTP_OK, statusJson(frames, show), "application/json");
}

}  // namespace lumra::web
