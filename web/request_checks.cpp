/*
 * Turns a request away by queuing the refusal and returning MHD's result, or lets it go on by
 * returning nothing. Refused goes from the cross-site check through the passcode to the Host and
 * stops at the first that fails. RefusedWithoutToken is separate, for requests that act.
 */
#include "web/request_checks.h"

#include "base/same_secret.h"
#include "web/fetch_site.h"

namespace lumra::web {

std::optional<MHD_Result> RequestChecks::Refused(MHD_Connection* connection, const std::string& peer) {
    const char* host = Header(connection, MHD_HTTP_HEADER_HOST);
    // Comes before the passcode, so a request refused here never counts as a wrong try against its
    // peer.
    if (FromAnotherSite(Header(connection, "Sec-Fetch-Site"), Header(connection, "Origin"), host)) {
        // Both branches send the same 403; the pace only decides whether this refusal also hands
        // over a reason for the log.
        if (!crossSiteSaid.Now())
            return Answer(connection, MHD_HTTP_FORBIDDEN, "not from another site\n");
        return Refuse(connection, MHD_HTTP_FORBIDDEN, "not from another site\n",
                      "it comes from another site's page");
    }
    switch (passcode.Check(Header(connection, MHD_HTTP_HEADER_AUTHORIZATION), peer,
                           std::chrono::steady_clock::now())) {
        case Passcode::Verdict::Pass:
            break;
        case Passcode::Verdict::Ask:
            return Answer(connection, MHD_HTTP_UNAUTHORIZED, "", "text/plain; charset=utf-8",
                          {{MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Basic realm=\"lumra\""}});
        case Passcode::Verdict::Locked:
            // Sixty seconds is the whole of Passcode::kFailureWindow, however much of it has
            // already passed.
            return Answer(connection, MHD_HTTP_TOO_MANY_REQUESTS, "", "text/plain; charset=utf-8",
                          {{"Retry-After", "60"}, {MHD_HTTP_HEADER_CONNECTION, "close"}});
    }
    // The null test comes first because a request may carry no Host; the log takes at most 200
    // bytes of the client's text.
    if (host == nullptr || !hosts.Allows(host))
        return Refuse(connection, MHD_HTTP_MISDIRECTED_REQUEST, "not this stage's name\n",
                      host == nullptr ? "it names no Host"
                                      : "the Host \"" + std::string(host).substr(0, 200) +
                                            "\" is not this machine");
    return std::nullopt;
}

std::optional<MHD_Result> RequestChecks::RefusedWithoutToken(MHD_Connection* connection,
                                                    std::string_view what) const {
    const char* given = Header(connection, "X-Lumra-Token");
    // SameSecret takes a time that does not depend on where the texts differ.
    if (given != nullptr && SameSecret(given, token)) return std::nullopt;
    // The client gets the same answer for a missing and a wrong token; only the logged reason
    // differs.
    return Refuse(connection, MHD_HTTP_FORBIDDEN, "no or another token\n",
                  std::string(what) +
                      (given == nullptr ? " without the page's token" : " with another token"));
}

}  // namespace lumra::web
