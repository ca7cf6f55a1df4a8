#include "intake/parse_step.h"

#include <algorithm>
#include <utility>

namespace lumra {

uint64_t ParseStep::Hand(std::vector<std::string> words, CueOrigin origin,
                         IntakeClock::time_point since) {
    uint64_t ticket = keeper.NewTicket();
    // A show's word takes its cue here, with its ticket: whatever door it came by, GOs take
    // their cues in the order of their tickets, and are carried out in it.
    std::optional<Result<ShowCue>> shown = show ? show(words) : std::nullopt;
    if (!shown)
        workers->Submit(ticket, std::move(words));
    else if (!*shown)
        workers->Complete(ticket, std::unexpected((*shown).error()));
    else if ((*shown)->Parsed)
        workers->Complete(ticket, std::move((*shown)->Parsed));
    else if ((*shown)->Words.empty())
        workers->Complete(ticket, std::optional<Event>());
    else
        workers->Submit(ticket, std::move((*shown)->Words));
    keeper.Parsing(ticket, since);
    inHand.emplace(ticket, InHand{std::move(origin), since});
    return ticket;
}

std::vector<ParsedCue> ParseStep::Take() {
    std::vector<CueWorkers::Parsed> batch = workers->TakeParsed();
    std::sort(batch.begin(), batch.end(),
              [](const auto& a, const auto& b) { return a.Ticket < b.Ticket; });
    std::vector<ParsedCue> parsed;
    parsed.reserve(batch.size());
    for (CueWorkers::Parsed& cue : batch) {
        auto found = inHand.find(cue.Ticket);
        if (found == inHand.end()) continue;
        parsed.push_back({cue.Ticket, std::move(found->second.origin), found->second.since,
                          std::move(cue.Record)});
        inHand.erase(found);
    }
    return parsed;
}

}  // namespace lumra
