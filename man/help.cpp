/*
 * Renders option entries and fixed sections as a text page or an HTML fragment, appended to the
 * caller's string. Entries are built by connect and kept with the sections in one list; each page
 * writer walks that list between header and footer, calling the matching method of every element.
 * Both forms convert defaults through the same helper, but only the HTML form leaves some out.
 */
#include "man/help.h"

#include <algorithm>

namespace lumra::man {
namespace {

// The default as both forms print it, except for the absent value.
std::string defaultText(const HelpDefault& value, std::string_view absent) {
    struct Visitor {
        std::string_view absent;
        std::string operator()(std::monostate) const { return std::string(absent); }
        std::string operator()(bool on) const { return on ? "true" : "false"; }
        std::string operator()(int64_t number) const { return std::to_string(number); }
        std::string operator()(const std::string& text) const { return text; }
    };
    return std::visit(Visitor{absent}, value);
}

}  // namespace

void section::WriteHtml(std::string& out) const {
    out += html;
}
void section::WriteText(std::string& out) const {
    out += text;
}

bool help::NotEmpty() const {
    // Only false and empty text count as empty. An integer 0 still prints as "(default 0)" in
    // HTML, and an absent value as its placeholder.
    if (const bool* on = std::get_if<bool>(&DefaultValue)) return *on;
    if (const std::string* text = std::get_if<std::string>(&DefaultValue)) return !text->empty();
    return true;  // absent or an integer
}

// Values go in unescaped: summaries may carry markup on purpose.
void help::WriteHtml(std::string& out) const {
    out.append("<dt><a name=\"").append(Name).append("\" href=\"#").append(Name).append("\">");
    out.append(Flags).append("</a></dt>\n<dd>").append(Summary).append(" ");
    if (NotEmpty())
        out.append("(default ").append(defaultText(DefaultValue, "<no value>")).append(")");
    out += "</dd>";
}

void help::WriteText(std::string& out) const {
    out.append(Flags).append("\n  ").append(Summary).append(" (default ");
    out.append(defaultText(DefaultValue, "<nil>")).append(")\n");
}

help connect(std::string flags, std::string summary, HelpDefault value) {
    help entry;
    // Copied, not moved, because the flags are still needed below. "-a, --about" becomes "a,
    // about", then "a_ about", then "a_about"; flags differing only in dashes or spaces, such as
    // "-a" and "--a", share an anchor.
    entry.Name = flags;
    std::erase(entry.Name, '-');
    std::replace(entry.Name.begin(), entry.Name.end(), ',', '_');
    std::erase(entry.Name, ' ');
    entry.Flags = std::move(flags);
    entry.DefaultValue = std::move(value);
    entry.Summary = std::move(summary);
    return entry;
}

void Page::Usage(std::string flags, std::string summary, HelpDefault value) {
    elements.push_back(
        std::make_unique<help>(connect(std::move(flags), std::move(summary), std::move(value))));
}

void Page::Section(std::string text, std::string html) {
    elements.push_back(std::make_unique<section>(std::move(text), std::move(html)));
}

void Page::WriteText(std::string& out) const {
    // No line end is added after the header, so it has to bring its own if the first element is to
    // start a new line.
    out += Header;
    for (size_t i = 0; i < elements.size(); ++i) {
        // An option entry already ends its own line, so this adds a blank line after it; a section
        // gets one only if its text ends with a line end.
        if (i > 0) out += '\n';
        elements[i]->WriteText(out);
    }
    if (!Footer.empty()) out.append(Footer).append("\n");
}

void Page::WriteHtml(std::string& out) const {
    out += Header;
    for (const auto& element : elements) {
        element->WriteHtml(out);
        out += '\n';
    }
    out += Footer;
}

}  // namespace lumra::man
