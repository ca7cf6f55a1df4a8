#pragma once
// Fetch Metadata: a browser says in Sec-Fetch-Site where the page that makes a request comes
// from. A request another site's page makes (an <img>, a fetch, a form) is refused before any
// work; requests without the header (curl, scripts, VLC, older browsers) are served.

namespace lumra::web {

// Whether the request comes from another site's page: Sec-Fetch-Site `cross-site`, or
// `same-site` with an Origin other than the console's own (http:// and the request's Host).
// The arguments are the headers' values, nullptr when absent.
bool FromAnotherSite(const char* fetchSite, const char* origin, const char* host);

}  // namespace lumra::web
