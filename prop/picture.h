#pragma once
// Pictures from files named by records: read within a byte budget, their declared size checked
// against a pixel budget before anything is decoded, decoded once and made into one texture at
// the size they are shown at, which every prop that shows them shares.

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lumra {

// A picture file is read whole before decoding: a 24-megapixel PNG stored without compression
// is 72 MB, and the file is let go as soon as it is decoded.
inline constexpr size_t kMaxPictureFileBytes = size_t{128} << 20;
// Decoding holds 4 bytes a pixel at once: 64 megapixels (256 MiB for a moment) leaves room for
// any camera photo and refuses headers declaring gigapixels.
inline constexpr int64_t kMaxPicturePixels = 64'000'000;

// The formats whose declared size is read before decoding. Others are refused.
enum class PictureFormat { Unknown, Refused, BMP, GIF, JPEG, PNG, PNM, QOI, TGA, WEBP };

struct PictureSize {
    int64_t width = 0;
    int64_t height = 0;
};

// The size the header of `bytes` declares for `format`, read the way the image library reads it
// (for GIF the larger of the screen and the frame the library's decoder makes), or why it cannot
// be told.
Result<PictureSize> ReadPictureSize(PictureFormat format, std::span<const uint8_t> bytes);

// Shrinks w x h to fit into maxW x maxH keeping the aspect ratio, never enlarging: width first,
// then height, each quotient taken in double precision and truncated.
void FitSize(int32_t& w, int32_t& h, int32_t maxW, int32_t maxH);

// A decoded picture's texture, sized as it is shown, and the size the file declares.
struct SharedPicture {
    std::shared_ptr<SDL_Texture> texture;  // the last prop to drop it frees it
    int32_t width = 0;                     // the picture's own size, before any fitting
    int32_t height = 0;
    bool opaque = false;  // no alpha channel and no colour key: every pixel covers what is below
};

// Reads, checks and decodes the picture at `path` and makes its texture no larger than it is
// shown when fitted into fitW x fitH, nor than the renderer's largest texture. Errors read
// "<reason>: <path>", the reason being the image library's text where it has one.
Result<SharedPicture> LoadPicture(const std::string& path, SDL_Renderer* renderer, int32_t fitW,
                                  int32_t fitH);

}  // namespace lumra
