#pragma once
// The colours the tests paint and look for: as SDL colours (saved pictures, text and background
// colours) and as ARGB8888 pixels (the canvas's own frames).

#include <SDL.h>

#include <cstdint>

namespace lumra::test {

constexpr SDL_Color kBlack{0, 0, 0, 255};
constexpr SDL_Color kRed{255, 0, 0, 255};
constexpr SDL_Color kGreen{0, 255, 0, 255};
constexpr SDL_Color kBlue{0, 0, 255, 255};
constexpr SDL_Color kYellow{255, 255, 0, 255};
constexpr SDL_Color kMagenta{255, 0, 255, 255};
constexpr SDL_Color kNavy{0, 0, 0x40, 255};

namespace argb {
constexpr uint32_t kBlack = 0xff000000;
constexpr uint32_t kRed = 0xffff0000;
constexpr uint32_t kGreen = 0xff00ff00;
constexpr uint32_t kYellow = 0xffffff00;
constexpr uint32_t kMagenta = 0xffff00ff;
constexpr uint32_t kNavy = 0xff000040;
}  // namespace argb

}  // namespace lumra::test
