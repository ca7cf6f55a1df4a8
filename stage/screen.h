#pragma once
// Where the stage is shown: the environment's choice of display and full screen, and the
// arithmetic that places the window on a display and fits the canvas into a larger output.
// Free of SDL so that it can be tested with plain tables.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

namespace lumra {

// The canvas every cue is laid out on, whatever size the window or the display has.
inline constexpr int32_t kCanvasWidth = 800;
inline constexpr int32_t kCanvasHeight = 600;

// The largest display index accepted: far beyond any machine's displays, and it keeps the
// number clear of overflow on its way to SDL.
inline constexpr int32_t kMaxDisplayIndex = 255;

// How the stage is shown, as the environment asks for it.
struct ScreenChoice {
    bool fullScreen = false;
    std::optional<int32_t> display;  // none: wherever the window manager puts the window
};

// A rectangle in pixels, as SDL's.
struct Area {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    bool operator==(const Area&) const = default;
};

// A lookup of environment variables: the value, or none when the variable is not set.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
std::optional<std::string> ProcessEnvironment(const char* name);

// LUMRA_FULLSCREEN: "1" or "true" on, "0" or "false" or unset (or empty) off.
Result<bool> ParseFullScreen(const std::optional<std::string>& value);
// LUMRA_DISPLAY: a decimal index from 0 to kMaxDisplayIndex, or none when unset (or empty).
Result<std::optional<int32_t>> ParseDisplay(const std::optional<std::string>& value);
// Both variables; the error names the variable and its value.
Result<ScreenChoice> ReadScreenChoice(const Environment& environment = ProcessEnvironment);

// The error for a display index that the system does not have (it has `count`).
Error NoSuchDisplay(int32_t index, int32_t count);

// The top left corner of a width x height window centred on a display with `bounds`.
Area PlaceWindow(Area bounds, int32_t width, int32_t height);

// The largest rectangle of the canvas's aspect ratio that fits an output of width x height,
// centred in it; the rest of the output is the bars.
Area FitCanvas(int32_t outputWidth, int32_t outputHeight, int32_t canvasWidth = kCanvasWidth,
               int32_t canvasHeight = kCanvasHeight);

// Whether `fitted` is the canvas scaled by a whole number (edges stay sharp when scaled so).
bool IsWholeScale(Area fitted, int32_t canvasWidth = kCanvasWidth,
                  int32_t canvasHeight = kCanvasHeight);

}  // namespace lumra
