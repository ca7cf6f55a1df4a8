#include "media/picture.h"

#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/file_read.h"
#include "prop/sdl_ptrs.h"

namespace lumra {

namespace {

// Little readers over the header bytes; each gives nothing when the bytes run out.
class Bytes {
public:
    explicit Bytes(std::span<const uint8_t> bytes) : bytes(bytes) {}
    bool Has(size_t at, size_t n) const { return at <= bytes.size() && n <= bytes.size() - at; }
    uint32_t BE16(size_t at) const { return uint32_t{bytes[at]} << 8 | bytes[at + 1]; }
    uint32_t LE16(size_t at) const { return uint32_t{bytes[at + 1]} << 8 | bytes[at]; }
    uint32_t BE32(size_t at) const { return BE16(at) << 16 | BE16(at + 2); }
    uint32_t LE32(size_t at) const { return LE16(at + 2) << 16 | LE16(at); }
    uint32_t LE24(size_t at) const { return uint32_t{bytes[at + 2]} << 16 | LE16(at); }
    uint8_t operator[](size_t at) const { return bytes[at]; }
    // Whether the bytes at `at` are `text`.
    bool Is(size_t at, std::string_view text) const {
        return Has(at, text.size()) &&
               std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
    }
    size_t Size() const { return bytes.size(); }

private:
    std::span<const uint8_t> bytes;
};

Result<PictureSize> cutShort() {
    return Failure("picture header cut short");
}

Result<PictureSize> pngSize(const Bytes& b) {
    // Signature, then the IHDR chunk: length, "IHDR", width, height (big-endian).
    if (!b.Has(0, 24)) return cutShort();
    if (!b.Is(12, "IHDR")) return Failure("PNG without IHDR first");
    return PictureSize{b.BE32(16), b.BE32(20)};
}

// The frame the image library's GIF decoder makes, found as it finds it: after the screen and
// its colour table it takes bytes one by one, skips extensions block by block, and passes over
// any other byte that does not start an image. Of an image it makes the first one whose LZW
// code size is at most 12 and whose sides are not 0 (an empty surface has no pixels), and
// stops; an image it cannot make it leaves right after the code size byte, so the scan goes on
// inside that image's data.
Result<PictureSize> gifSize(const Bytes& b) {
    if (!b.Has(0, 13)) return cutShort();
    // The screen counts too, though this decoder makes only the frame: a decoder that draws
    // frames on the screen would make that.
    PictureSize size{b.LE16(6), b.LE16(8)};
    size_t at = 13;
    if (b[10] & 0x80) at += 3 * (size_t{2} << (b[10] & 7));  // global colour table
    while (b.Has(at, 1)) {
        uint8_t block = b[at++];
        if (block == 0x3B) break;  // trailer
        if (block == 0x21) {       // extension: label, then sub-blocks up to an empty one
            if (!b.Has(at, 1)) break;
            ++at;
            while (b.Has(at, 1)) {
                size_t length = b[at++];
                if (length == 0) break;
                at = b.Has(at, length) ? at + length : b.Size();
            }
            continue;
        }
        if (block != 0x2C) continue;  // not the start of anything: passed over
        if (!b.Has(at, 9)) break;
        int64_t w = b.LE16(at + 4), h = b.LE16(at + 6);
        uint8_t flags = b[at + 8];
        at += 9;
        if (flags & 0x80) {  // local colour table
            size_t table = 3 * (size_t{2} << (flags & 7));
            if (!b.Has(at, table)) break;
            at += table;
        }
        if (!b.Has(at, 1)) break;
        uint8_t codeSize = b[at++];
        if (codeSize > 12 || w == 0 || h == 0) continue;
        size.width = std::max(size.width, w);
        size.height = std::max(size.height, h);
        break;
    }
    return size;
}

// Where the JPEG library finds its next marker from `at`: bytes other than 0xFF are skipped,
// fill bytes too, and a 0xFF 0x00 pair is dropped; the position after the marker code.
std::optional<size_t> nextJpegMarker(const Bytes& b, size_t at) {
    for (;;) {
        while (b.Has(at, 1) && b[at] != 0xFF) ++at;
        while (b.Has(at, 1) && b[at] == 0xFF) ++at;
        if (!b.Has(at, 1)) return std::nullopt;
        if (b[at] != 0) return at + 1;
        ++at;
    }
}

// The frame size the JPEG library reads: markers are looked for as it looks for them, segments
// skipped by their length (one shorter than 2 still takes its 2 length bytes), and the first
// frame header gives the size. What the library stops on before a frame header is refused.
Result<PictureSize> jpegSize(const Bytes& b) {
    size_t at = 2;  // after SOI
    for (;;) {
        std::optional<size_t> next = nextJpegMarker(b, at);
        if (!next) break;
        at = *next;
        uint8_t marker = b[at - 1];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) break;       // SOI again, end, scan
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC;
        if (frame) {
            if (!b.Has(at, 7)) return cutShort();
            PictureSize size{b.BE16(at + 5), b.BE16(at + 3)};
            if (size.height == 0) return Failure("JPEG without a declared height");
            return size;
        }
        bool segment = marker == 0xC4 || marker == 0xCC || (marker >= 0xDB && marker <= 0xDD) ||
                       (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
        if (!segment) return Failure("JPEG with a reserved marker");
        if (!b.Has(at, 2)) break;
        at += std::max<size_t>(2, b.BE16(at));
    }
    return Failure("JPEG without a frame header");
}

Result<PictureSize> bmpSize(const Bytes& b) {
    if (!b.Has(0, 18)) return cutShort();
    uint32_t info = b.LE32(14);
    if (info == 12) {  // OS/2 core header: 16-bit sizes
        if (!b.Has(0, 22)) return cutShort();
        return PictureSize{b.LE16(18), b.LE16(20)};
    }
    if (!b.Has(0, 26)) return cutShort();
    int64_t w = static_cast<int32_t>(b.LE32(18));
    int64_t h = static_cast<int32_t>(b.LE32(22));  // negative: stored top-down
    return PictureSize{std::abs(w), std::abs(h)};
}

// Width and height as the image library reads them after "P<digit>": each number after blanks
// and '#' comments (a comment runs to its line end, which it takes), its digits, and then one
// more byte, whatever it is: "100#5" is 100 followed by 5, not by a comment.
Result<PictureSize> pnmSize(const Bytes& b) {
    size_t at = 2;
    auto isSpace = [](uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    auto isDigit = [](uint8_t c) { return c >= '0' && c <= '9'; };
    auto number = [&]() -> std::optional<int64_t> {
        uint8_t c;
        do {
            if (!b.Has(at, 1)) return std::nullopt;
            c = b[at++];
            if (c == '#') {
                do {
                    if (!b.Has(at, 1)) return std::nullopt;
                    c = b[at++];
                } while (c != '\r' && c != '\n');
            }
        } while (isSpace(c));
        if (!isDigit(c)) return std::nullopt;
        int64_t value = 0;
        do {
            if (value >= std::numeric_limits<int32_t>::max() / 10) return std::nullopt;
            value = value * 10 + (c - '0');
            if (!b.Has(at, 1)) return std::nullopt;
            c = b[at++];
        } while (isDigit(c));
        return value;
    };
    auto w = number();
    auto h = number();
    if (!w || !h) return Failure("PNM header without a readable size");
    return PictureSize{*w, *h};
}

Result<PictureSize> webpSize(const Bytes& b) {
    if (!b.Has(0, 30)) return cutShort();
    if (b.Is(12, "VP8X")) return PictureSize{int64_t{b.LE24(24)} + 1, int64_t{b.LE24(27)} + 1};
    if (b.Is(12, "VP8L")) {
        uint32_t bits = b.LE32(21);
        return PictureSize{int64_t{bits & 0x3FFF} + 1, int64_t{(bits >> 14) & 0x3FFF} + 1};
    }
    if (b.Is(12, "VP8 ")) return PictureSize{b.LE16(26) & 0x3FFF, b.LE16(28) & 0x3FFF};
    return Failure("WebP without a known first chunk");
}

// The format the image library would take `bytes` for, in the order it tries them; a
// format whose size this file cannot read is Refused.
PictureFormat detect(std::span<const uint8_t> bytes, std::string_view extension) {
    // The library takes a .tga file as TGA before anything else, whatever it holds.
    if (extension.size() == 3 && SDL_strcasecmp(std::string(extension).c_str(), "tga") == 0)
        return PictureFormat::TGA;
    SDLRWopsUniquePtr stream(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
    if (!stream) return PictureFormat::Unknown;
    struct Probe {
        int (*is)(SDL_RWops*);
        PictureFormat format;
    };
    const Probe probes[] = {
        {IMG_isAVIF, PictureFormat::Refused}, {IMG_isCUR, PictureFormat::Refused},
        {IMG_isICO, PictureFormat::Refused},  {IMG_isBMP, PictureFormat::BMP},
        {IMG_isGIF, PictureFormat::GIF},      {IMG_isJPG, PictureFormat::JPEG},
        {IMG_isJXL, PictureFormat::Refused},  {IMG_isLBM, PictureFormat::Refused},
        {IMG_isPCX, PictureFormat::Refused},  {IMG_isPNG, PictureFormat::PNG},
        {IMG_isPNM, PictureFormat::PNM},      {IMG_isSVG, PictureFormat::Refused},
        {IMG_isTIF, PictureFormat::Refused},  {IMG_isXCF, PictureFormat::Refused},
        {IMG_isXPM, PictureFormat::Refused},  {IMG_isXV, PictureFormat::Refused},
        {IMG_isWEBP, PictureFormat::WEBP},    {IMG_isQOI, PictureFormat::QOI},
    };
    for (const Probe& probe : probes) {
        if (probe.is(stream.get())) return probe.format;
    }
    return PictureFormat::Unknown;
}

bool isSvg(std::span<const uint8_t> bytes) {
    SDLRWopsUniquePtr stream(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
    return stream && IMG_isSVG(stream.get()) != 0;
}

SDL_Surface* decode(PictureFormat format, SDL_RWops* stream) {
    switch (format) {
        case PictureFormat::BMP:
            return IMG_LoadBMP_RW(stream);
        case PictureFormat::GIF:
            return IMG_LoadGIF_RW(stream);
        case PictureFormat::JPEG:
            return IMG_LoadJPG_RW(stream);
        case PictureFormat::PNG:
            return IMG_LoadPNG_RW(stream);
        case PictureFormat::PNM:
            return IMG_LoadPNM_RW(stream);
        case PictureFormat::QOI:
            return IMG_LoadQOI_RW(stream);
        case PictureFormat::TGA:
            return IMG_LoadTGA_RW(stream);
        case PictureFormat::WEBP:
            return IMG_LoadWEBP_RW(stream);
        default:
            return nullptr;
    }
}

// Whether the renderer samples scaled copies smoothly (SDL's scale quality hint). Main thread:
// hints are not read safely beside a thread that sets one.
bool smoothScaling() {
    const char* hint = SDL_GetHint(SDL_HINT_RENDER_SCALE_QUALITY);
    if (hint == nullptr) return false;
    return SDL_strcasecmp(hint, "nearest") != 0 && SDL_strcmp(hint, "0") != 0;
}

// `surface` scaled to w x h with the sampling the renderer would use when copying it into a
// rectangle of that size.
Result<SDLSurfaceUniquePtr> scaled(SDL_Surface* surface, int w, int h, bool linear) {
    SDLSurfaceUniquePtr converted;
    SDL_Surface* source = surface;
    uint32_t key;
    bool keyed = SDL_GetColorKey(surface, &key) == 0;
    // Stretching copies raw pixels of one format: palettes and colour keys become alpha first,
    // as making a texture would do.
    if (SDL_ISPIXELFORMAT_INDEXED(surface->format->format) || keyed ||
        (linear && surface->format->BytesPerPixel != 4)) {
        converted.reset(SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0));
        if (!converted) return Failure(SDL_GetError());
        source = converted.get();
    }
    SDLSurfaceUniquePtr target(SDL_CreateRGBSurfaceWithFormat(0, w, h, source->format->BitsPerPixel,
                                                              source->format->format));
    if (!target) return Failure(SDL_GetError());
    int done = linear ? SDL_SoftStretchLinear(source, nullptr, target.get(), nullptr)
                      : SDL_SoftStretch(source, nullptr, target.get(), nullptr);
    if (done != 0) return Failure(SDL_GetError());
    return target;
}

std::string extensionOf(const std::string& path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
    return path.substr(dot + 1);
}

}  // namespace

Result<PictureSize> ReadPictureSize(PictureFormat format, std::span<const uint8_t> bytes) {
    Bytes b(bytes);
    switch (format) {
        case PictureFormat::PNG:
            return pngSize(b);
        case PictureFormat::GIF:
            return gifSize(b);
        case PictureFormat::JPEG:
            return jpegSize(b);
        case PictureFormat::BMP:
            return bmpSize(b);
        case PictureFormat::PNM:
            return pnmSize(b);
        case PictureFormat::WEBP:
            return webpSize(b);
        case PictureFormat::QOI:
            if (!b.Has(0, 12)) return cutShort();
            return PictureSize{b.BE32(4), b.BE32(8)};
        case PictureFormat::TGA:
            if (!b.Has(0, 16)) return cutShort();
            return PictureSize{b.LE16(12), b.LE16(14)};
        default:
            return Failure("a picture format whose size cannot be read before decoding");
    }
}

PictureFit FitFor(SDL_Renderer* renderer, int32_t fitW, int32_t fitH) {
    PictureFit fit{fitW, fitH, 0, 0, smoothScaling()};
    SDL_RendererInfo info{};
    if (renderer == nullptr || SDL_GetRendererInfo(renderer, &info) != 0) return fit;
    if (info.max_texture_width > 0 && info.max_texture_height > 0) {
        fit.maxW = info.max_texture_width;
        fit.maxH = info.max_texture_height;
    }
    // As SDL_CreateTextureFromSurface chooses: the first plain format with alpha, or without.
    for (uint32_t n = 0; n < info.num_texture_formats; ++n) {
        uint32_t format = info.texture_formats[n];
        if (SDL_ISPIXELFORMAT_FOURCC(format)) continue;
        uint32_t& wanted = SDL_ISPIXELFORMAT_ALPHA(format) ? fit.alphaFormat : fit.opaqueFormat;
        if (wanted == 0) wanted = format;
    }
    return fit;
}

namespace {

// The size a picture of w x h is kept at: fitted into the window, never larger than the
// renderer's largest texture, and at least one pixel each way.
std::pair<int32_t, int32_t> fittedSize(int32_t w, int32_t h, const PictureFit& fit) {
    FitSize(w, h, fit.fitW, fit.fitH);
    if (fit.maxW > 0 && fit.maxH > 0) FitSize(w, h, fit.maxW, fit.maxH);
    // A fitted side of 0 draws nothing, but a texture needs at least one pixel.
    return {std::max(w, 1), std::max(h, 1)};
}

}  // namespace

int64_t DecodingBytes(const PictureSize& size, int64_t fileBytes, const PictureFit& fit) {
    int64_t full = size.width * size.height * 4;
    auto [w, h] = fittedSize(static_cast<int32_t>(std::min<int64_t>(size.width, INT32_MAX)),
                             static_cast<int32_t>(std::min<int64_t>(size.height, INT32_MAX)), fit);
    int64_t fitted = int64_t{w} * h * 4;
    int64_t fitting = w == size.width && h == size.height ? 0 : 2 * full + fitted;
    int64_t converting = fit.opaqueFormat != 0 || fit.alphaFormat != 0 ? full + fitted : 0;
    return std::max({fileBytes + full, fitting, converting});
}

Result<DecodedPicture> DecodePicture(const std::string& path, const PictureFit& fit,
                                     const DecodeGate& gate) {
    auto failed = [&](const std::string& reason) { return Failure(reason + ": " + path); };
    // The image library's own texts for a file that cannot be opened.
    if (path.empty()) return failed("SDL_RWFromFile(): No file or no mode specified");
    // What the path names is looked at before anything is opened: a text-only cue names the
    // client's working directory, which gets the library's answer for a folder; a FIFO or a
    // device is never opened. Outside LUMRA_MEDIA_DIRS one text, whether or not it exists.
    std::expected<std::vector<uint8_t>, FileError> bytes =
        ReadRegularFile(MediaFolders(), path, kMaxPictureFileBytes);
    if (!bytes) {
        switch (bytes.error().problem) {
            case FileProblem::Outside:
                return failed(std::string(kOutsideMediaDirs));
            case FileProblem::CannotOpen:
                return failed("Couldn't open " + path);
            case FileProblem::Folder:
                return failed("Unsupported image format");
            default:
                return failed("picture file " + bytes.error().text);
        }
    }

    PictureFormat format = detect(*bytes, extensionOf(path));
    if (format == PictureFormat::Unknown) return failed("Unsupported image format");
    if (format == PictureFormat::Refused) {
        if (isSvg(*bytes))
            return failed("SVG picture refused: it would be drawn at whatever size it declares");
        return failed("picture refused: its format's size cannot be read before decoding");
    }
    Result<PictureSize> size = ReadPictureSize(format, *bytes);
    if (!size) return failed(size.error().text);
    // Each side first: two 32-bit sides multiplied could pass the 64-bit range.
    if (size->width > kMaxPicturePixels || size->height > kMaxPicturePixels ||
        size->width * size->height > kMaxPicturePixels)
        return failed("picture of " + std::to_string(size->width) + " x " +
                      std::to_string(size->height) + " pixels refused: over the limit of " +
                      std::to_string(kMaxPicturePixels) + " pixels");
    if (gate && !gate(DecodingBytes(*size, static_cast<int64_t>(bytes->size()), fit)))
        return failed("picture not decoded: the stage is ending");

    SDLRWopsUniquePtr stream(SDL_RWFromConstMem(bytes->data(), static_cast<int>(bytes->size())));
    if (!stream) return failed(SDL_GetError());
    SDLSurfaceUniquePtr surface(decode(format, stream.get()));
    stream.reset();
    if (!surface) return failed(SDL_GetError());
    bytes->clear();
    bytes->shrink_to_fit();

    uint32_t key;
    DecodedPicture picture{nullptr, surface->w, surface->h,
                           surface->format->Amask == 0 &&
                               !SDL_ISPIXELFORMAT_INDEXED(surface->format->format) &&
                               SDL_GetColorKey(surface.get(), &key) != 0};
    // What is kept is what is shown: the picture fitted into the window, and never more than
    // the renderer can hold in one texture (a wide panorama is shown fitted to that).
    auto [w, h] = fittedSize(surface->w, surface->h, fit);
    if (w != surface->w || h != surface->h) {
        Result<SDLSurfaceUniquePtr> smaller = scaled(surface.get(), w, h, fit.smooth);
        if (!smaller) return failed(smaller.error().text);
        surface = std::move(*smaller);
    }
    // In the texture's format, so that the frame loop only copies it to the renderer.
    uint32_t textureFormat = picture.opaque ? fit.opaqueFormat : fit.alphaFormat;
    if (textureFormat != 0 && surface->format->format != textureFormat) {
        SDLSurfaceUniquePtr converted(SDL_ConvertSurfaceFormat(surface.get(), textureFormat, 0));
        if (!converted) return failed(SDL_GetError());
        surface = std::move(converted);
    }
    picture.surface = std::shared_ptr<SDL_Surface>(surface.release(), SDL_FreeSurface);
    return picture;
}

Result<SharedPicture> MakePicture(const DecodedPicture& decoded, SDL_Renderer* renderer,
                                  const std::string& path) {
    SDL_Texture* made = SDL_CreateTextureFromSurface(renderer, decoded.surface.get());
    if (made == nullptr) return Failure(std::string(SDL_GetError()) + ": " + path);
    SDL_SetTextureBlendMode(made, SDL_BLENDMODE_BLEND);
    return SharedPicture{std::shared_ptr<SDL_Texture>(made, SDLTextureDeleter()), decoded.width,
                         decoded.height, decoded.opaque};
}

Result<SharedPicture> LoadPicture(const std::string& path, SDL_Renderer* renderer, int32_t fitW,
                                  int32_t fitH) {
    Result<DecodedPicture> decoded = DecodePicture(path, FitFor(renderer, fitW, fitH));
    if (!decoded) return std::unexpected(decoded.error());
    return MakePicture(*decoded, renderer, path);
}

}  // namespace lumra
