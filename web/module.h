#pragma once
// The web console lives in a module of its own, lumra-console.so, beside the stage module: it
// links libmicrohttpd (and through it TLS libraries) and TurboJPEG, which a stage without the
// console never loads. The stage loads the module when LUMRA_HTTP_BIND asks for the console and
// calls this entry by name.

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/unique_fd.h"
#include "intake/allow_list.h"
#include "web/console.h"
#include "web/show_info.h"

// The name `dlsym` looks up.
#define LUMRA_CONSOLE_ENTRY "lumra_console_start"

namespace lumra::web {

// What the stage hands the console.
struct ConsoleStart {
    UniqueFd Listener;  // bound to Bind, listening
    std::string Bind;   // host:port
    SubmitLine Submit;
    std::function<void()> Wake;
    AllowList Allow;
    ShowInfo Show;  // empty when no show is loaded
};

}  // namespace lumra::web

extern "C" {
// Starts the console (reading LUMRA_HTTP_PASSCODE) and stores it, or the error with its whole
// text, in `result`. The stage and the module are built together by one compiler, so C++ types
// cross; only the name is C, for dlsym.
void lumra_console_start(lumra::web::ConsoleStart* start,
                         lumra::Result<std::unique_ptr<lumra::web::RunningConsole>>* result);
}
