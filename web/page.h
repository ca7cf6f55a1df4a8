#pragma once
// The console's page and what it loads: its script and its style, each on a route of its own.

#include <string>
#include <string_view>

namespace lumra::web {

constexpr std::string_view kScriptPath = "/console.js";
constexpr std::string_view kStylePath = "/console.css";
// Every answer's: the page runs its own script and style and nothing else, fetches only from
// the console, and is never framed; nothing else may load anything.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The page, with `token` in its meta element.
std::string ConsolePage(std::string_view token);
std::string_view ConsoleScript();
std::string_view ConsoleStyle();

}  // namespace lumra::web
