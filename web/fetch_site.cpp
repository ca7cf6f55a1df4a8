/*
 * Judges from three header values whether a request comes from another site's page, comparing them
 * without regard to ASCII case.
 */
#include "web/fetch_site.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace lumra::web {
namespace {

bool sameText(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

}  // namespace

bool FromAnotherSite(const char* fetchSite, const char* origin, const char* host) {
    if (fetchSite == nullptr) return false;
    std::string_view site(fetchSite);
    if (sameText(site, "cross-site")) return true;
    if (!sameText(site, "same-site")) return false;  // same-origin, none (typed, bookmarked)
    constexpr std::string_view kScheme = "http://";
    // Without both headers the page cannot be shown to be the console's own.
    if (origin == nullptr || host == nullptr) return true;
    std::string_view from(origin);
    return !(from.size() > kScheme.size() && sameText(from.substr(0, kScheme.size()), kScheme) &&
             sameText(from.substr(kScheme.size()), host));
}

}  // namespace lumra::web
