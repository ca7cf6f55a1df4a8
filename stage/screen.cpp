#include "stage/screen.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "base/quote.h"

namespace lumra {

std::optional<std::string> ProcessEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

Result<bool> ParseFullScreen(const std::optional<std::string>& value) {
    // Set but empty counts as unset, as `LUMRA_FULLSCREEN= lumra --start` reads.
    if (!value || value->empty() || *value == "0" || *value == "false") return false;
    if (*value == "1" || *value == "true") return true;
    return Failure("LUMRA_FULLSCREEN=" + Quote(*value) + " is not one of 1, true, 0 or false");
}

Result<std::optional<int32_t>> ParseDisplay(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    int32_t index = -1;
    const char* end = value->data() + value->size();
    // Digits only: no sign, no blanks, no base prefix, nothing after the number.
    auto [stop, error] = value->front() >= '0' && value->front() <= '9'
                             ? std::from_chars(value->data(), end, index)
                             : std::from_chars_result{value->data(), std::errc::invalid_argument};
    if (error != std::errc{} || stop != end || index > kMaxDisplayIndex)
        return Failure("LUMRA_DISPLAY=" + Quote(*value) + " is not a display index from 0 to " +
                       std::to_string(kMaxDisplayIndex));
    return index;
}

Result<ScreenChoice> ReadScreenChoice(const Environment& environment) {
    Result<bool> fullScreen = ParseFullScreen(environment("LUMRA_FULLSCREEN"));
    if (!fullScreen) return std::unexpected(fullScreen.error());
    Result<std::optional<int32_t>> display = ParseDisplay(environment("LUMRA_DISPLAY"));
    if (!display) return std::unexpected(display.error());
    return ScreenChoice{.fullScreen = *fullScreen, .display = *display};
}

Error NoSuchDisplay(int32_t index, int32_t count) {
    std::string text = "LUMRA_DISPLAY=" + Quote(std::to_string(index)) + ": no such display; ";
    if (count <= 0) return Error{text + "none was found"};
    return Error{text + "the displays are numbered 0 to " + std::to_string(count - 1)};
}

Area PlaceWindow(Area bounds, int32_t width, int32_t height) {
    // A window larger than the display keeps its top left corner on the display.
    int32_t x = bounds.x + std::max(0, (bounds.w - width) / 2);
    int32_t y = bounds.y + std::max(0, (bounds.h - height) / 2);
    return Area{x, y, width, height};
}

Area FitCanvas(int32_t outputWidth, int32_t outputHeight, int32_t canvasWidth,
               int32_t canvasHeight) {
    if (outputWidth <= 0 || outputHeight <= 0 || canvasWidth <= 0 || canvasHeight <= 0)
        return Area{};
    // Compared and scaled in 64 bits: the products of two sizes can pass 2^31.
    int64_t w = outputWidth, h = outputHeight;
    if (w * canvasHeight >= h * canvasWidth)
        w = h * canvasWidth / canvasHeight;  // wider than the canvas: bars left and right
    else
        h = w * canvasHeight / canvasWidth;  // taller: bars above and below
    return Area{static_cast<int32_t>((outputWidth - w) / 2),
                static_cast<int32_t>((outputHeight - h) / 2), static_cast<int32_t>(w),
                static_cast<int32_t>(h)};
}

bool IsWholeScale(Area fitted, int32_t canvasWidth, int32_t canvasHeight) {
    if (canvasWidth <= 0 || canvasHeight <= 0 || fitted.w % canvasWidth != 0) return false;
    int32_t scale = fitted.w / canvasWidth;
    return scale >= 1 && fitted.h == scale * canvasHeight;
}

}  // namespace lumra
