#pragma once
// The routes that hand words to the intake: POST /cue, a line of a cue's words, and the show's
// POST /go, /back and /standby, with GET /show, the show's list. A request is suspended while
// the intake parses its words, and answered as the text-line intake answers them.

#include <microhttpd.h>

#include <string>
#include <string_view>

#include "web/console.h"
#include "web/request_checks.h"
#include "web/exchange.h"
#include "web/show_info.h"
#include "web/suspensions.h"

namespace lumra::web {

class CueRoutes {
public:
    CueRoutes(SubmitLine submit, ShowInfo show, const RequestChecks& checks, Suspensions& suspensions)
        : submit(std::move(submit)), show(std::move(show)), checks(checks), suspensions(suspensions) {}

    // Whether `path` is one of these routes.
    static bool Serves(std::string_view path);
    // The first call for a request on one of them: its headers are in. A request whose body
    // follows comes out as a Cue or Show request.
    MHD_Result Begin(MHD_Connection* connection, std::string_view path, std::string_view method,
                     Request& request);
    // The most a Cue or Show request's body holds.
    static size_t BodyLimit(const Request& request);
    // The body is whole: hands the words on.
    MHD_Result Take(MHD_Connection* connection, Request& request);
    // The request is back from its suspension: its answer, or why it has none.
    MHD_Result AnswerBack(MHD_Connection* connection, Request& request);

    const ShowInfo& Show() const { return show; }

private:
    MHD_Result takeCue(MHD_Connection* connection, Request& request);
    MHD_Result takeShowAction(MHD_Connection* connection, Request& request);
    MHD_Result submitLine(MHD_Connection* connection, Request& request, std::string line);

    SubmitLine submit;
    const ShowInfo show;
    const RequestChecks& checks;
    Suspensions& suspensions;
};

}  // namespace lumra::web
