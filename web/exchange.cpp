/*
 * Gathers a request's body piece by piece and builds the answers. Take is called until it finds no
 * piece left; Overflow then tells whether Text is the whole body. Refuse logs the peer and goes on
 * through Answer, which adds the common headers, then the caller's own, and queues the result.
 * Refuse does not ask LogPace: pacing is up to its caller.
 */
#include "web/exchange.h"

#include "base/log.h"
#include "intake/address.h"
#include "web/owners.h"
#include "web/page.h"
#include "web/peer_key.h"

namespace lumra::web {

bool Body::Take(const char* upload, size_t* uploadSize, size_t limit) {
    if (*uploadSize == 0) return false;
    // Needs the same `limit` on each call for a request: one below Text.size() would wrap round.
    size_t room = limit - Text.size();
    // A piece is kept whole or dropped: with a limit of 20 and 15 bytes held, a piece of 8 sets
    // Overflow and Text stays at 15. Later pieces are dropped too, even if they would fit.
    if (*uploadSize > room) Overflow = true;
    if (!Overflow) Text.append(upload, *uploadSize);
    *uploadSize = 0;
    return true;
}

const char* Header(MHD_Connection* connection, const char* name) {
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

namespace {

const sockaddr* peerAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info != nullptr ? info->client_addr : nullptr;
}

}  // namespace

std::string PeerName(MHD_Connection* connection) {
    const sockaddr* peer = peerAddress(connection);
    if (peer == nullptr) return "a peer that has gone";
    return AddressText(peer);
}

std::string PeerKeyOf(MHD_Connection* connection) { return PeerKey(peerAddress(connection)); }

// No CORS header is ever sent: another site's page can neither read an answer nor send the
// token's header, whose preflight is never granted. Nor may another site's page embed an answer
// (CORP), frame the page, or run anything in it but the console's own script and style (CSP).
void CommonHeaders(MHD_Response* response, const char* type) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
    MHD_add_response_header(response, "Cross-Origin-Resource-Policy", "same-origin");
    MHD_add_response_header(response, "Content-Security-Policy", kContentSecurityPolicy);
}

MHD_Result Answer(MHD_Connection* connection, unsigned status, std::string_view text,
                  const char* type, std::initializer_list<Extra> extra) {
    // Copied because `text` may be a caller's temporary, gone before the server sends it.
    Response response(MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()),
                                                      MHD_RESPMEM_MUST_COPY));
    if (!response) return MHD_NO;
    CommonHeaders(response.get(), type);
    for (const Extra& header : extra)
        MHD_add_response_header(response.get(), header.name, header.value);
    return MHD_queue_response(connection, status, response.get());
}

MHD_Result Refuse(MHD_Connection* connection, unsigned status, std::string_view text,
                  const std::string& why) {
    Logf("Refusing a web request from %s: %s", PeerName(connection).c_str(), why.c_str());
    return Answer(connection, status, text);
}

bool LogPace::Now() {
    auto now = std::chrono::steady_clock::now();
    return said.WithLocked([&](std::chrono::steady_clock::time_point& last) {
        // Test and update share one lock, so two threads cannot both pass. A refusal leaves `last`
        // alone: after a pass at 10.0 s, 10.4 fails and 11.0 passes.
        if (now - last < std::chrono::seconds(1)) return false;
        last = now;
        return true;
    });
}

}  // namespace lumra::web
