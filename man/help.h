#pragma once
// The help page builder: an ordered list of sections and option/keyword entries, written as a
// plain text page or as an HTML template fragment.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace lumra::man {

// An entry's default: absent, a switch, an integer or a text.
using HelpDefault = std::variant<std::monostate, bool, int64_t, std::string>;

// One member of the page.
class Element {
public:
    virtual ~Element() = default;
    virtual void WriteHtml(std::string& out) const = 0;
    virtual void WriteText(std::string& out) const = 0;
};

// Fixed texts, one per form.
class section : public Element {
public:
    section(std::string text, std::string html) : text(std::move(text)), html(std::move(html)) {}
    void WriteHtml(std::string& out) const override;
    void WriteText(std::string& out) const override;

private:
    std::string text;
    std::string html;
};

// One option or keyword with its summary and default.
struct help : Element {
    std::string Name;  // HTML anchor, made from Flags
    std::string Flags;
    HelpDefault DefaultValue;
    std::string Summary;

    // Whether the HTML form shows the default.
    bool NotEmpty() const;
    void WriteHtml(std::string& out) const override;
    void WriteText(std::string& out) const override;
};

// The entry for `flags`, its anchor name derived: "-a, --about" -> "a_about".
help connect(std::string flags, std::string summary, HelpDefault value);

// The page: elements in registration order, and texts written before and after them.
class Page {
public:
    // Registers an option or keyword entry.
    void Usage(std::string flags, std::string summary, HelpDefault value);
    // Registers a section.
    void Section(std::string text, std::string html);

    // Elements separated by line ends; the footer, when set, ends with one. Both forms append to
    // `out`.
    void WriteText(std::string& out) const;
    // Each element followed by a line end; nothing after the footer.
    void WriteHtml(std::string& out) const;

    std::string Header;
    std::string Footer;

private:
    std::vector<std::unique_ptr<Element>> elements;
};

}  // namespace lumra::man
