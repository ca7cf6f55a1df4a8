#pragma once
// Every check a request meets before its route: another site's page, the passcode, the Host it
// names, and for the routes that act on the stage the page's token. Each refusal is the whole
// answer.

#include <microhttpd.h>

#include <optional>
#include <string>
#include <string_view>

#include "web/exchange.h"
#include "web/host_check.h"
#include "web/passcode.h"

namespace lumra::web {

class RequestChecks {
public:
    // `token` is the page's, which a request that acts must carry in X-Lumra-Token.
    RequestChecks(HostCheck hosts, std::string token, Passcode passcode)
        : hosts(std::move(hosts)), token(std::move(token)), passcode(std::move(passcode)) {}

    const std::string& Token() const { return token; }

    // Before any work, whatever the path: another site's page, a passcode too often wrong, none
    // or a wrong one, a Host that is not this machine. The refusal's answer is queued; nothing
    // is returned when the request may go on. `peer` is its PeerKey.
    std::optional<MHD_Result> Refused(MHD_Connection* connection, const std::string& peer);
    // A request that acts without the page's token, or with another; `what` names it for the
    // log ("a cue").
    std::optional<MHD_Result> RefusedWithoutToken(MHD_Connection* connection,
                                                  std::string_view what) const;

private:
    HostCheck hosts;
    std::string token;
    Passcode passcode;
    LogPace crossSiteSaid;
};

}  // namespace lumra::web
