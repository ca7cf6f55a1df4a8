/*
 * Builds the listing of a show from a snapshot of its state, one object per cue in list order, so
 * that a cue's place in the array is the number standby refers to. The ordered JSON type keeps the
 * keys in the order they are set here.
 */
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
        // The stages a cue for several stages reaches, as its `@` prefixes name them.
        if (!cue.Parts.empty()) {
            // Flattened over the parts, so a stage named in two parts is listed twice; a cue
            // without parts has no such key.
            nlohmann::ordered_json stages = nlohmann::ordered_json::array();
            for (const StagePart& part : cue.Parts)
                for (const std::string& stage : part.Stages) stages.push_back(stage);
            item["stages"] = std::move(stages);
        }
        cues.push_back(std::move(item));
    }
    nlohmann::ordered_json body;
    body["file"] = show.List.File;
    body["cues"] = std::move(cues);
    body["standby"] = show.Standby ? nlohmann::ordered_json(*show.Standby) : nullptr;
    // -1 puts everything on one line; the replace handler matters because dump would otherwise
    // throw on invalid UTF-8.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace lumra
