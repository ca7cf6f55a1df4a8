/*
 * Builds the console from the parts handed over, behind one entry with C linkage. The passcode is
 * read first, so a bad one ends the start before the listener or callbacks are moved out of the
 * caller's struct.
 */
#include "web/module.h"

#include "base/log.h"

namespace lumra::web {
namespace {

Result<std::unique_ptr<RunningConsole>> start(ConsoleStart& start) {
    Passcode passcode = LUMRA_TRY(Passcode::FromEnvironment());
    // Asked here because Console::Start takes the passcode over.
    bool asked = passcode.Asked();
    std::unique_ptr<Console> console = LUMRA_TRY(
        Console::Start(std::move(start.Listener), start.Bind, std::move(start.Submit),
                       std::move(start.Wake), std::move(start.Allow), std::move(passcode),
                       std::move(start.Show)));
    if (asked) Logf("The web console asks for the passcode of LUMRA_HTTP_PASSCODE");
    return std::unique_ptr<RunningConsole>(std::move(console));
}

}  // namespace
}  // namespace lumra::web

extern "C" void lumra_console_start(
    lumra::web::ConsoleStart* start,
    lumra::Result<std::unique_ptr<lumra::web::RunningConsole>>* result) {
    *result = lumra::web::start(*start);
}
