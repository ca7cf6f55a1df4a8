// The sweep: peers that stop sending in the middle of a record or line, or trickle, are closed.

#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "intake/intake_loop.h"

namespace lumra {

using namespace loop;

void IntakeLoop::sweep(Clock::time_point now) {
    lastSweep = now;
    std::vector<std::pair<uint64_t, std::string>> late;
    const std::string stalled =
        "nothing arrived for " + std::to_string(Intake::kStallTimeout.count()) + " s";
    for (const auto& [ticket, connection] : open) {
        if (now - connection.lastProgress >= Intake::kStallTimeout)
            late.emplace_back(ticket, stalled);
        else if (now - connection.opened >= Intake::kRecordTimeout)
            late.emplace_back(
                ticket, "not whole after " + std::to_string(Intake::kRecordTimeout.count()) + " s");
    }
    for (const auto& [ticket, why] : late) refuse(ticket, why);
    // A text connection may rest between lines as long as it likes, but not inside one, and
    // however it trickles, a line ends within the time a record has.
    late.clear();
    for (const auto& [tag, connection] : lines) {
        if (connection.line.empty()) continue;
        if (now - connection.lastProgress >= Intake::kStallTimeout)
            late.emplace_back(tag, stalled);
        else if (now - connection.lineStarted >= Intake::kRecordTimeout)
            late.emplace_back(tag, "a line not ended after " +
                                       std::to_string(Intake::kRecordTimeout.count()) + " s");
    }
    for (const auto& [tag, why] : late) refuseLines(tag, why);
}

}  // namespace lumra
