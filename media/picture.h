#pragma once
// Pictures from files named by records: read within a byte budget, their declared size checked
// against a pixel budget before anything is decoded, decoded once and made into one texture at
// the size they are shown at, which every prop that shows them shares.

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "prop/props.h"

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

// How large a decoded picture is kept: the size it is shown at (fitted into fitW x fitH), never
// more than the renderer's largest texture (maxW x maxH, 0 for no limit), scaled with smooth or
// nearest sampling as the renderer would.
struct PictureFit {
    int32_t fitW = 0;
    int32_t fitH = 0;
    int32_t maxW = 0;
    int32_t maxH = 0;
    bool smooth = false;
    // The texture formats the renderer makes of an opaque picture and of one with transparency:
    // a picture decoded into them becomes a texture without a conversion on the frame loop's
    // thread. 0 (unknown): kept as decoded.
    uint32_t opaqueFormat = 0;
    uint32_t alphaFormat = 0;
    bool operator==(const PictureFit&) const = default;
};

// A picture decoded and scaled to its fit, ready to become a texture. The surface is never
// changed once made, so that any thread may read it.
struct DecodedPicture {
    std::shared_ptr<SDL_Surface> surface;
    int32_t width = 0;  // the picture's own size, before any fitting
    int32_t height = 0;
    bool opaque = false;
};

// The pixels a decoded picture holds in memory, at the size it was fitted to.
inline int64_t PixelsOf(const DecodedPicture& picture) {
    return picture.surface ? int64_t{picture.surface->w} * picture.surface->h : 0;
}

// The fit a renderer asks for: its largest texture and its scale quality. Main thread.
PictureFit FitFor(SDL_Renderer* renderer, int32_t fitW, int32_t fitH);

// The most bytes DecodePicture holds at once for a picture of `size` whose file is `fileBytes`
// long, fitted to `fit`: while decoding, the file and the picture (at most 4 bytes a pixel); while
// fitting, the picture, a copy of it in 4 bytes a pixel (palettes, colour keys and smooth scaling
// need one) and the fitted copy; while converting to the texture's format, the picture and its
// copy in that format.
int64_t DecodingBytes(const PictureSize& size, int64_t fileBytes, const PictureFit& fit);

// Called by DecodePicture once the file has been read whole and its declared size checked, before
// anything is decoded, with DecodingBytes for it; it may wait (for room in a budget). Decoding
// begins when it returns true; false ends it undecoded.
using DecodeGate = std::function<bool(int64_t bytes)>;

// Reads, checks and decodes the picture at `path` and scales it to `fit`. Needs no renderer:
// any thread may call it. `gate`, when given, lets decoding begin. Errors read "<reason>: <path>",
// the reason being the image library's text where it has one.
Result<DecodedPicture> DecodePicture(const std::string& path, const PictureFit& fit,
                                     const DecodeGate& gate = {});

// The texture of a decoded picture; errors read "<reason>: <path>". Main thread.
Result<SharedPicture> MakePicture(const DecodedPicture& decoded, SDL_Renderer* renderer,
                                  const std::string& path);

// DecodePicture, then MakePicture: the texture is no larger than the picture is shown when
// fitted into fitW x fitH, nor than the renderer's largest texture.
Result<SharedPicture> LoadPicture(const std::string& path, SDL_Renderer* renderer, int32_t fitW,
                                  int32_t fitH);

}  // namespace lumra
