#include "show/show_json.h"

#include <nlohmann/json.hpp>

namespace lumra {

std::string ShowJson(const ShowState& show) {
    nlohmann::ordered_json cues = nlohmann::ordered_json::array();
    for (const Cue& cue : show.List.Cues) {
        nlohmann::ordered_json item;
        item["name"] = cue.Name;
        item["words"] = cue.Words;
        item["error"] = cue.Broken() ? nlohmann::ordered_json(cue.Error) : nullptr;
        cues.push_back(std::move(item));
    }
    nlohmann::ordered_json body;
    body["file"] = show.List.File;
    body["cues"] = std::move(cues);
    body["standby"] = show.Standby ? nlohmann::ordered_json(*show.Standby) : nullptr;
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace lumra
