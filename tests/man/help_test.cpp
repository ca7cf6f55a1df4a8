/*
 * Checks how single help entries and a small page of them are written as plain text and as HTML.
 * `connect` turns flags, a usage text and a default into an element, whose `Name` serves as the
 * HTML anchor. Elements and `Page` both write either form into a string passed to them. Tables
 * drive the checks on single entries, and a fixture checks what a page puts between elements and
 * around them.
 */
#include "man/help.h"

#include <gtest/gtest.h>

#include <string>

namespace lumra::man {
namespace {

struct Anchor {
    std::string flags;
    std::string name;
};

class AnchorName : public testing::TestWithParam<Anchor> {};

TEST_P(AnchorName, DropsDashesAndBlanksAndTurnsCommas) {
    EXPECT_EQ(connect(GetParam().flags, "", false).Name, GetParam().name);
}

// For example, "-p, --position POSITION" loses its dashes and blanks and its comma becomes an
// underscore, giving p_positionPOSITION. Letter case and underscores already present stay.
const Anchor anchors[] = {
    {"-a, --about", "a_about"},
    {"-bgc, --background-color", "bgc_backgroundcolor"},
    {"-e EFFECT", "eEFFECT"},
    {"-p, --position POSITION", "p_positionPOSITION"},
    {"center-x", "centerx"},
    {"fade_out", "fade_out"},
    {"-vv", "vv"},
};
INSTANTIATE_TEST_SUITE_P(Help, AnchorName, testing::ValuesIn(anchors));

struct Entry {
    std::string name;
    HelpDefault value;
    std::string text;  // the text form
    std::string html;  // the HTML form
};

class EntryForms : public testing::TestWithParam<Entry> {};

TEST_P(EntryForms, ShowTheDefaultAsEachFormDoes) {
    const Entry& entry = GetParam();
    // The markup, quotes and line break in the usage text must come out unchanged in both forms;
    // the HTML form does not escape them.
    help element = connect("-x, --ex", "Sum <b>\"q\"</b>\n  more", entry.value);
    std::string text, html;
    element.WriteText(text);
    element.WriteHtml(html);
    EXPECT_EQ(text, "-x, --ex\n  Sum <b>\"q\"</b>\n  more " + entry.text + "\n");
    EXPECT_EQ(
        html,
        "<dt><a name=\"x_ex\" href=\"#x_ex\">-x, --ex</a></dt>\n<dd>Sum <b>\"q\"</b>\n  more " +
            entry.html + "</dd>");
}

// False and an empty string show no default in HTML, whereas zero is shown in both forms. The
// blank before the default is written even when nothing follows it.
const Entry entries[] = {
    {.name = "False", .value = false, .text = "(default false)", .html = ""},
    {.name = "True", .value = true, .text = "(default true)", .html = "(default true)"},
    {.name = "Zero", .value = int64_t{0}, .text = "(default 0)", .html = "(default 0)"},
    {.name = "Negative", .value = int64_t{-3}, .text = "(default -3)", .html = "(default -3)"},
    {.name = "EmptyText", .value = std::string(), .text = "(default )", .html = ""},
    {.name = "Text", .value = std::string("a b"), .text = "(default a b)", .html = "(default a b)"},
    {.name = "Absent",
     .value = std::monostate(),
     .text = "(default <nil>)",
     .html = "(default <no value>)"},
};
INSTANTIATE_TEST_SUITE_P(Help, EntryForms, testing::ValuesIn(entries),
                         [](const auto& info) { return info.param.name; });

class SmallPage : public testing::Test {
protected:
    SmallPage() {
        page.Section("TOP\n", "<h1>");
        page.Usage("-a", "A", true);
        // This has no text but still counts as an element, so the text form puts a separating line
        // break before it and ends with a blank line.
        page.Section("", "</h1>");
    }
    std::string text() {
        std::string out;
        page.WriteText(out);
        return out;
    }
    std::string html() {
        std::string out;
        page.WriteHtml(out);
        return out;
    }
    Page page;
};

TEST_F(SmallPage, TextSeparatesElementsAndEndsTheFooterLine) {
    EXPECT_EQ(text(), "TOP\n\n-a\n  A (default true)\n\n");
    page.Header = "H";
    page.Footer = "F";
    EXPECT_EQ(text(), "HTOP\n\n-a\n  A (default true)\n\nF\n");
}

TEST_F(SmallPage, HtmlEndsEachElementButNotTheFooter) {
    std::string body =
        "<h1>\n<dt><a name=\"a\" href=\"#a\">-a</a></dt>\n<dd>A (default true)</dd>\n"
        "</h1>\n";
    EXPECT_EQ(html(), body);
    page.Header = "H";
    page.Footer = "F";
    EXPECT_EQ(html(), "H" + body + "F");
}

}  // namespace
}  // namespace lumra::man
