/*
 * Builds the help page once per process and prints it as plain text or as an HTML template
 * fragment. RegisterManual appends the elements, Manual runs it on default options, and Usage and
 * HtmlUsage both render that shared page through writePage. The entries are kept by hand beside
 * the flags that RegisterOptions declares, so a new option appears in the help only when it is
 * added here too.
 */
#include "cli/manual.h"

#include <cstdio>

#include "cli/stamps.h"

namespace lumra {
namespace {

constexpr const char* freeFontPage = "https://www.gnu.org/software/freefont/";
constexpr const char* pricedownPage = "https://www.fontspace.com/pricedown-font-f6134";

// Both arguments go into the markup as they are, so pass text that needs no HTML escaping.
std::string link(std::string_view target, std::string_view label) {
    return "<a href=\"" + std::string(target) + "\">" + std::string(label) + "</a>";
}

}  // namespace

// The reference is mutable and shared: the Header and Footer that HtmlUsage sets on it stay for
// the rest of the process.
man::Page& Manual() {
    // Built on first use: a run that shows no help page never pays for it.
    static man::Page page = [] {
        man::Page defaults;
        // Takes fresh Options and not the parsed ones, so `lumra -fs 50 -h` still shows 30 for the
        // font size.
        RegisterManual(defaults, Options{});
        return defaults;
    }();
    return page;
}

void RegisterManual(man::Page& page, const Options& o) {
    const std::string usage = "Usage: lumra [OPTIONS] [COMMAND]\n\n";
    const std::string keyword;  // keywords and -h show the empty default

    page.Section(usage, "<h2><code>" + usage + "</code></h2>\n");
    page.Section("OPTIONS", "<h3>OPTIONS</h3>");
    // The names in these entries are help text alone. FlagSet accepts what RegisterOptions
    // declares, so renaming an option means changing both places.
    page.Usage("-a, --about", "Show about information and exit", o.about);
    page.Usage("-bgc, --background-color", "Background color", o.backgroundColor);
    page.Usage("--bind", "Listen for commands or destination", o.bind);
    page.Usage("--changelog", "Show changelog and exit", o.changelog);
    page.Usage("-d, --delay", "Delay in seconds before effect starts", o.delay);
    page.Usage("-ds, --dim-speed", "Speed of pulse and fade_out effects, 1..255", o.dimSpeed);
    page.Usage("-e EFFECT", "Effect for eg. image, text or command", o.effect);

    // Opens a list that the Section after `pulse` closes. Effects must be added between the two,
    // or their entries land outside the indented list.
    page.Section("EFFECTS", "<div class=\"indent\"><dl>");
    page.Usage("none", "No effect, just present text or image", keyword);
    page.Usage("fade_out", "Fades out image [-i path] with the given label [-l \"label\"]",
               keyword);
    page.Usage("pulse",
               "Text or image pulsates, -d flag says for how long it should pulse before vanishing",
               keyword);
    page.Section("", "</dl></div>");

    // BuildEvent keeps a name that IsBuiltIn knows and resolves any other value as a path, hence
    // the two forms in this entry.
    page.Usage("-f, --font", "Path to font or [FreeMono|FreeSans|FreeSerif|pricedown]", o.font);
    page.Section("", "<p class=\"indent\">\nCredits: " + link(freeFontPage, "GNU FreeFont") + ", " +
                         link(pricedownPage, "pricedown") + "</p>");
    page.Usage("-fc, --font-color", "Font color", o.fontColor);
    page.Usage("-fs, --font-size", "Font size in pixels", o.fontSize);
    page.Usage("-h, --help", "Show this help and exit", keyword);
    page.Usage("-i, --image", "Path to image", o.image);
    page.Usage("-m, --multiply",
               "Multiply, useful with random positioning to scatter text or images", o.multiply);
    page.Usage("-p, --position POSITION",
               "How to place the media on the screen, if not given then -x, -y is used.",
               o.position);

    // These words are values of --position, so their list stands directly after that option and is
    // closed before --points.
    page.Section("POSITIONS", "<div class=\"indent\"><dl>");
    page.Usage("center", "When centering -x, -y are relative to the center", keyword);
    page.Usage("center-x", "Use -y to set the y-axis", keyword);
    page.Usage("center-y", "Use -x to set the x-axis", keyword);
    page.Usage("random", "Somewhere within the viewport", keyword);
    page.Usage("right",
               "Aligned to the right edge of the window.\n"
               "  Use -y for the y-axis and -x for adjusting the right alignment,\n"
               "  eg. -x -10 for 10 pixels from the right border.",
               keyword);
    page.Usage("bottom",
               "Aligned to the bottom edge of the window.\n"
               "  Use -x for the x-axis and -y for adjusting the bottom alignment.",
               keyword);
    page.Usage("bottom-right", "Aligned to bottom right corner of window.", keyword);
    page.Section("", "</dl></div>");

    // The option is plain text to the flag set; BuildEvent splits it later, and `1,a,3` still
    // yields 1 and 3.
    page.Usage("--points", "x,y points for drawing lines \"x1,y1,x2,y2\"", o.points);
    page.Usage("-q, --quiet", "No logging", o.quiet);
    page.Usage("-s, --start", "Start the show, use with --bind", o.start);
    page.Usage("-t, --text", "Text to render", o.text);
    page.Usage("--tag", "Tag the event", o.tag);
    page.Usage("-v, --version", "Show version and exit", o.version);
    page.Usage("-vv", "Show release name and version and exit", o.releaseName);
    page.Usage("-x", "X position, if position=center[-x|-y] x,y are relative to center", o.x);
    page.Usage("-y", "Y position", o.y);

    // Commands are positional words. The option scan stops at the first of them, so the options
    // these entries mention go before the command, as in `lumra --tag a rm`.
    page.Section("COMMANDS", "<h3>COMMANDS</h3><dl>");
    page.Usage("clear", "Removes all objects from the display", keyword);
    page.Usage("hide", "Hides the status bar", keyword);
    page.Usage("quit", "Quits the application", keyword);
    page.Usage("save", "Use with -i to save a png of the current view", keyword);
    page.Usage("rm", "Remove a tagged object, use with --tag", keyword);
    page.Section("", "</dl>");
}

namespace {

// Through stdio: C++ streams would bring the locale machinery into every start.
void writePage(const man::Page& page, void (man::Page::*write)(std::string&) const) {
    // The page is rendered whole in memory first, so stdout gets it in one write of known length.
    std::string text;
    (page.*write)(text);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

// Run calls this for a help request and for an option error alike; in the second case ReportError
// has already given the reason.
void Usage() {
    writePage(Manual(), &man::Page::WriteText);
}

void HtmlUsage() {
    man::Page& page = Manual();
    // The footer's `end` closes the `body` block opened here, so the two strings must change
    // together. Both are assigned, not appended, which keeps a repeated call from doubling them.
    page.Header = "\n{{define \"title\"}}Usage " + std::string(stamps::releaseName) +
                  "{{end}}\n{{define \"body\"}}\n";
    page.Footer = "{{end}}";
    writePage(page, &man::Page::WriteHtml);
}

}  // namespace lumra
