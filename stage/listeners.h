#pragma once
// What the stage listens on besides the binary records' address: the word intakes that the
// environment asks for, and the warning for a listener that other machines can reach.

#include <string>

#include "base/error.h"
#include "event/cue_words.h"
#include "event/net.h"
#include "intake/allow_list.h"
#include "intake/intake.h"

namespace lumra {

// Says so when the listener takes connections from other machines: whoever reaches the port
// can show media and write PNG files as the user running the stage.
void warnIfReachable(const UniqueFd& listener, const std::string& bind);

// The word intakes the environment asks for: text lines on LUMRA_TEXT_BIND (TCP) and OSC on
// LUMRA_OSC_BIND (UDP). An address that cannot be opened stops the stage, the error naming the
// variable and its value.
Result<CueSources> openWordIntakes(CueParser parse);

// The web console's listener on LUMRA_HTTP_BIND, opened before the window so that an address
// that cannot be used stops the stage as the others do; an empty descriptor when it is unset or
// empty.
Result<UniqueFd> listenForWebConsole();

// Who may send cues, from LUMRA_ALLOW; everyone when it is unset or empty. A value that cannot be
// read stops the stage.
Result<AllowList> readAllowList();

}  // namespace lumra
