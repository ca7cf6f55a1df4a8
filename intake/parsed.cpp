// Word cues (text lines, OSC messages) are parsed by the workers: the intake thread hands their
// words over in arrival order, keeps each one's place, and takes the records back as they come.
// A text line is answered once its cue is parsed; a datagram's refusals are logged then.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "intake/intake_loop.h"

namespace lumra {

using namespace loop;

bool IntakeLoop::parseLater(std::vector<std::string> words, uint64_t lineTag,
                            const std::string& sender, Clock::time_point now) {
    uint64_t ticket = nextTicket++;
    if (!workers->Submit(ticket, std::move(words))) return false;
    parsing.emplace(ticket, Parsing{lineTag, sender, now});
    if (lineTag != 0) lines.at(lineTag).answers.emplace_back(ticket, std::nullopt);
    return true;
}

void IntakeLoop::takeParsed(Clock::time_point now) {
    std::vector<CueWorkers::Parsed> batch = workers->TakeParsed();
    std::sort(batch.begin(), batch.end(),
              [](const auto& a, const auto& b) { return a.Ticket < b.Ticket; });
    for (CueWorkers::Parsed& parsed : batch) {
        auto found = parsing.find(parsed.Ticket);
        if (found == parsing.end()) continue;
        Parsing cue = found->second;
        std::string error = parsed.Record ? "" : parsed.Record.error().text;
        // Still in `parsing` while it waits for room: later records keep behind it.
        if (parsed.Record) holdWhole(parsed.Ticket, std::move(*parsed.Record), cue.since);
        parsing.erase(parsed.Ticket);
        if (stopping) return;
        if (!parsed.Record && cue.lineTag == 0) {
            Logf("Refusing OSC from %s: %s", cue.sender.c_str(), error.c_str());
        }
        if (cue.lineTag == 0) continue;
        auto connection = lines.find(cue.lineTag);
        if (connection == lines.end()) continue;  // gone; its cue stands all the same
        for (auto& [ticket, answer] : connection->second.answers)
            if (ticket == parsed.Ticket) answer = parsed.Record ? "OK\n" : "ERR " + error + "\n";
        if (sendAnswers(cue.lineTag, connection->second) && connection->second.peerEnded &&
            connection->second.answers.empty())
            lines.erase(connection);
    }
    handOnInTurn(now);
}

}  // namespace lumra
