#pragma once
// The command record that travels from the client to the stage, and the names of its codes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra {

// Operation codes.
enum Code : int32_t {
    kCodeNone = 1,
    kCodeQuit = 2,
    kCodePause = 3,
    kCodeClear = 4,
    kCodeHide = 5,
    kCodeSave = 6,
    kCodeRedraw = 7,
    kCodeRm = 8,
    kCodeFadeOut = 9,
    kCodePulse = 10,
};

// One command record. Field order is the order of the field numbers on the wire.
struct Event {
    int32_t Code = 0;
    std::string ImageURI;  // image to show; for save, the PNG file to write
    std::string Position;  // placement rule; empty: X and Y are absolute
    int32_t X = 0;
    int32_t Y = 0;
    int64_t Delay = 0;  // whole seconds, although the wire calls it a duration
    std::string FontColor;
    std::string Font;  // built-in font name or font file path
    int64_t FontSize = 0;
    std::string BgColor;
    std::string Text;
    int64_t Multiply = 0;  // extra copies
    std::vector<int64_t> Points;
    int64_t DimSpeed = 0;
    std::string Tag;

    // "<code name> <ImageURI>", the record's log line; a code without a name gives the empty
    // name. An ImageURI longer than kMaxLoggedPathBytes is cut, with its length (CutForLog).
    std::string String() const;

    bool operator==(const Event&) const = default;
};

struct NamedCode {
    std::string_view name;
    int32_t code;
};

// The command words of the command line.
inline constexpr NamedCode Commands[] = {
    {"clear", kCodeClear}, {"quit", kCodeQuit}, {"pause", kCodePause},
    {"hide", kCodeHide},   {"save", kCodeSave}, {"rm", kCodeRm},
};

// The effect names of -e.
inline constexpr NamedCode Effects[] = {
    {"none", kCodeNone},
    {"fade_out", kCodeFadeOut},
    {"pulse", kCodePulse},
};

// Exact, case-sensitive lookups.
std::optional<int32_t> LookupCommand(std::string_view word);
std::optional<int32_t> LookupEffect(std::string_view name);

// The name of a code, or empty when it has none.
std::string_view CodeName(int32_t code);

// Whether a record with this code shows media: every code but the stage's commands (quit, clear,
// hide, save, redraw, rm). Pause shows its media, and codes without a name are shown as none.
constexpr bool ShowsMedia(int32_t code) {
    switch (code) {
        case kCodeQuit:
        case kCodeClear:
        case kCodeHide:
        case kCodeSave:
        case kCodeRedraw:
        case kCodeRm:
            return false;
        default:
            return true;
    }
}

}  // namespace lumra
