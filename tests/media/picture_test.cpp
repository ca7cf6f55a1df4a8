#include "media/picture.h"

#include <SDL_image.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../prop/canvas.h"
#include "prop/props.h"
#include "sdl_requests.h"
#include "tests/support/hostile_files.h"

namespace lumra {
namespace {

using test::Canvas;
using Bytes = std::vector<uint8_t>;

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
Bytes be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
Bytes le16(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}
Bytes le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

Bytes png(uint32_t w, uint32_t h) {
    return cat({{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
                be32(13),
                text("IHDR"),
                be32(w),
                be32(h),
                {8, 6, 0, 0, 0}});
}
Bytes pngWithoutIhdr() {
    Bytes b = png(1, 1);
    b[12] = 'X';
    return b;
}
Bytes pngCutShort() {
    Bytes b = png(1, 1);
    b.resize(20);
    return b;
}
// A GIF whose screen is `sw` x `sh` and whose one frame, after an extension, is `fw` x `fh`.
Bytes gif(uint32_t sw, uint32_t sh, uint32_t fw, uint32_t fh) {
    return cat({text("GIF89a"),
                le16(sw),
                le16(sh),
                {0x80, 0, 0},  // 2-colour global table
                {0, 0, 0, 255, 255, 255},
                {0x21, 0xF9, 4, 0, 0, 0, 0, 0},  // graphic control extension
                {0x2C},
                le16(0),
                le16(0),
                le16(fw),
                le16(fh),
                {0},
                {2, 2, 0x44, 0x01, 0},
                {0x3B}});
}
Bytes bmp(int32_t w, int32_t h) {
    return cat({text("BM"), le32(0), le32(0), le32(54), le32(40), le32(uint32_t(w)),
                le32(uint32_t(h)), le16(1), le16(32)});
}
Bytes jpeg(uint16_t w, uint16_t h) {
    // SOI, an APP0 segment to skip, a baseline frame header, an empty scan and EOI.
    return cat({{0xFF, 0xD8, 0xFF, 0xE0, 0, 16},
                text("JFIF"),
                Bytes(10, 0),
                {0xFF, 0xC0, 0, 11, 8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 1,
                 1, 0x11, 0},
                {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0xFF, 0xD9}});
}

Bytes bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
// A GIF of `frames` after the header of a 1 x 1 screen with a 2-colour table, then the trailer.
Bytes gifOf(std::initializer_list<Bytes> frames) {
    Bytes all = cat({text("GIF89a"), le16(1), le16(1), {0x80, 0, 0}, {0, 0, 0, 255, 255, 255}});
    for (const Bytes& f : frames) all.insert(all.end(), f.begin(), f.end());
    all.push_back(0x3B);
    return all;
}
// An image descriptor of w x h with LZW code size `codeSize` and a little data.
Bytes gifFrame(uint32_t w, uint32_t h, uint8_t codeSize = 2) {
    return cat({{0x2C}, le16(0), le16(0), le16(w), le16(h), {0, codeSize}, {2, 0x44, 0x01, 0}});
}

struct SizeCase {
    const char* name;
    PictureFormat format;
    Bytes bytes;
    int64_t w, h;  // -1: an error
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

const SizeCase sizeCases[] = {
    {"Png", PictureFormat::PNG, png(640, 480), 640, 480},
    {"PngHuge", PictureFormat::PNG, png(65535, 65535), 65535, 65535},
    {"PngWithoutIhdr", PictureFormat::PNG, pngWithoutIhdr(), -1, -1},
    {"PngCutShort", PictureFormat::PNG, pngCutShort(), -1, -1},
    {"Gif", PictureFormat::GIF, gif(10, 20, 10, 20), 10, 20},
    // The decoder makes the frame as large as its descriptor says, whatever the screen.
    {"GifFrameLargerThanScreen", PictureFormat::GIF, gif(1, 1, 60000, 50000), 60000, 50000},
    // The decoder passes over a byte that starts nothing, and over a frame it cannot make.
    {"GifFrameAfterAJunkByte", PictureFormat::GIF, bytes(test::JunkByteGif()), 8100, 8000},
    {"GifFrameAfterFramesNotMade", PictureFormat::GIF,
     gifOf({gifFrame(5, 5, 13), gifFrame(0, 5), gifFrame(300, 400), gifFrame(900, 900)}), 300, 400},
    {"GifFrameInsideTheDataOfOneNotMade", PictureFormat::GIF, bytes(test::HiddenFrameGif()), 60000,
     50000},
    {"JpegFrameBehindADroppedPair", PictureFormat::JPEG, bytes(test::HiddenFrameJpeg()), 9000,
     9000},
    {"JpegFrameAfterBytesOutsideSegments", PictureFormat::JPEG,
     cat({{0xFF, 0xD8}, text("junk"), {0xFF, 0xFF, 0xC0, 0, 11, 8, 0, 20, 0, 10, 1, 1, 0x11, 0}}),
     10, 20},
    {"PpmWidthEndingAtAHash", PictureFormat::PNM, bytes(test::HashAfterWidthPpm()), 9000, 9000},
    {"PpmWidthEndingAtAnyByte", PictureFormat::PNM, text("P6 30x20 255\n"), 30, 20},
    {"Ppm", PictureFormat::PNM, text("P6\n# made by hand\n 1200 800\n255\n"), 1200, 800},
    {"PbmHuge", PictureFormat::PNM, text("P4 99999 99999 "), 99999, 99999},
    {"PnmWithoutSize", PictureFormat::PNM, text("P6\n# nothing else"), -1, -1},
    {"Jpeg", PictureFormat::JPEG, jpeg(4000, 3000), 4000, 3000},
    {"JpegWithoutFrame", PictureFormat::JPEG, Bytes{0xFF, 0xD8, 0xFF, 0xD9}, -1, -1},
    {"JpegHeightLater", PictureFormat::JPEG, jpeg(100, 0), -1, -1},
    {"Bmp", PictureFormat::BMP, bmp(300, 200), 300, 200},
    {"BmpTopDown", PictureFormat::BMP, bmp(300, -200), 300, 200},
    {"BmpHuge", PictureFormat::BMP, bmp(0x7FFFFFFF, 2), 0x7FFFFFFF, 2},
    {"Qoi", PictureFormat::QOI, cat({text("qoif"), be32(70000), be32(3), {4, 0}}), 70000, 3},
    {"Tga", PictureFormat::TGA, cat({Bytes(12, 0), le16(65535), le16(65535), {32, 8}}), 65535,
     65535},
    {"WebpExtended", PictureFormat::WEBP,
     cat({text("RIFF"),
          le32(30),
          text("WEBPVP8X"),
          le32(10),
          le32(0),
          {0xFF, 0xFF, 0xFF, 0x0F, 0, 0}}),
     0x1000000, 16},
    {"Unknown", PictureFormat::Unknown, png(1, 1), -1, -1},
};

class Size : public testing::TestWithParam<SizeCase> {};

TEST_P(Size, IsReadFromTheHeader) {
    const auto& c = GetParam();
    Result<PictureSize> size = ReadPictureSize(c.format, c.bytes);
    if (c.w < 0) {
        EXPECT_FALSE(size.has_value());
        return;
    }
    ASSERT_TRUE(size.has_value()) << size.error().text;
    EXPECT_EQ(size->width, c.w);
    EXPECT_EQ(size->height, c.h);
}

INSTANTIATE_TEST_SUITE_P(Picture, Size, testing::ValuesIn(sizeCases),
                         [](const auto& info) { return info.param.name; });

// Headers cut anywhere and with bytes changed: the reader stays inside the bytes it is given
// (the sanitizer builds catch a read past them) and never gives a negative size.
TEST(Picture, DamagedHeadersAreReadSafely) {
    std::mt19937 random(20261215);
    for (const SizeCase& c : sizeCases) {
        for (int round = 0; round < 500; ++round) {
            Bytes bytes = c.bytes;
            bytes.resize(random() % (bytes.size() + 1));
            for (int flips = random() % 4; flips > 0 && !bytes.empty(); --flips)
                bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
            // A copy of its own on the heap, exactly as long: a read past it is caught.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
            std::copy(bytes.begin(), bytes.end(), exact.get());
            auto size = ReadPictureSize(c.format, {exact.get(), bytes.size()});
            if (size) {
                EXPECT_GE(size->width, 0) << c.name;
                EXPECT_GE(size->height, 0) << c.name;
            }
        }
    }
}

// Small pictures the image library decodes, one per format whose size is read, and a few
// whose structure once led a reader astray; each is changed at random below.
struct Seed {
    const char* name;
    PictureFormat format;
    Bytes bytes;
};

Bytes saved(const std::function<int(SDL_Surface*, SDL_RWops*)>& save) {
    SDLSurfaceUniquePtr surface(
        SDL_CreateRGBSurfaceWithFormat(0, 6, 4, 32, SDL_PIXELFORMAT_RGBA32));
    SDL_FillRect(surface.get(), nullptr, SDL_MapRGBA(surface->format, 10, 200, 30, 255));
    Bytes buffer(1 << 16);
    SDLRWopsUniquePtr stream(SDL_RWFromMem(buffer.data(), static_cast<int>(buffer.size())));
    if (save(surface.get(), stream.get()) != 0) return {};
    buffer.resize(static_cast<size_t>(SDL_RWtell(stream.get())));
    return buffer;
}

std::vector<Seed> seeds() {
    Bytes qoi = cat({text("qoif"), be32(3), be32(2), {4, 0}});
    for (int i = 0; i < 6; ++i) qoi.insert(qoi.end(), {0xFF, 1, 2, 3, 255});
    qoi.insert(qoi.end(), {0, 0, 0, 0, 0, 0, 0, 1});
    return {
        {"png", PictureFormat::PNG,
         saved([](SDL_Surface* s, SDL_RWops* rw) { return IMG_SavePNG_RW(s, rw, 0); })},
        {"jpeg", PictureFormat::JPEG,
         saved([](SDL_Surface* s, SDL_RWops* rw) { return IMG_SaveJPG_RW(s, rw, 0, 90); })},
        {"bmp", PictureFormat::BMP,
         saved([](SDL_Surface* s, SDL_RWops* rw) { return SDL_SaveBMP_RW(s, rw, 0); })},
        {"gif", PictureFormat::GIF, gif(6, 4, 6, 4)},
        {"gifPassingOver", PictureFormat::GIF,
         cat({gifOf({{'J'}, gifFrame(5, 5, 13), gifFrame(0, 5), gifFrame(600, 500)})})},
        {"gifHidden", PictureFormat::GIF,
         gifOf({cat(
             {{0x2C}, le16(0), le16(0), le16(1), le16(1), {0, 13, 15}, gifFrame(600, 500), {0}})})},
        {"jpegDroppedPair", PictureFormat::JPEG,
         [] {
             std::string hidden = test::HiddenFrameJpeg();
             hidden[11] = 2;  // 9000 x 9000 becomes 9000 x 512: small enough to decode here
             hidden[12] = 0;
             return bytes(hidden);
         }()},
        {"ppm", PictureFormat::PNM, cat({text("P6 3 2 255\n"), Bytes(18, 7)})},
        {"ppmHash", PictureFormat::PNM, cat({text("P6 300#300 255\n1\n"), Bytes(900, 7)})},
        {"pbm", PictureFormat::PNM, cat({text("P4\n# c\n8 2\n"), Bytes(2, 0x55)})},
        {"tga", PictureFormat::TGA,
         cat({{0, 0, 2}, Bytes(9, 0), le16(3), le16(2), {24, 0}, Bytes(18, 9)})},
        {"qoi", PictureFormat::QOI, qoi},
    };
}

SDL_Surface* decodeAs(PictureFormat format, SDL_RWops* stream) {
    switch (format) {
        case PictureFormat::PNG:
            return IMG_LoadPNG_RW(stream);
        case PictureFormat::JPEG:
            return IMG_LoadJPG_RW(stream);
        case PictureFormat::BMP:
            return IMG_LoadBMP_RW(stream);
        case PictureFormat::GIF:
            return IMG_LoadGIF_RW(stream);
        case PictureFormat::PNM:
            return IMG_LoadPNM_RW(stream);
        case PictureFormat::TGA:
            return IMG_LoadTGA_RW(stream);
        case PictureFormat::QOI:
            return IMG_LoadQOI_RW(stream);
        default:
            return nullptr;
    }
}

// The size a header is read as bounds what the image library's decoder then allocates: files
// changed at random (bytes changed, put in, repeated, cut off) are decoded, and no request the
// decoder makes of SDL may be larger than 4 bytes a pixel of the size read (and the decoder's own
// small tables). Whatever is over it is refused to the decoder, so a reader that misjudges costs
// this test nothing but its failure.
TEST(Picture, SizeReadBoundsWhatTheDecoderAllocates) {
    constexpr size_t kSmall = size_t{128} << 10;  // a GIF decoder's tables, a PNG's row list
    std::mt19937 random(20261216);
    for (const Seed& seed : seeds()) {
        ASSERT_FALSE(seed.bytes.empty()) << seed.name;
        int checked = 0;
        for (int round = 0; round < 800; ++round) {
            Bytes b = seed.bytes;
            for (int changes = round == 0 ? 0 : 1 + random() % 3; changes > 0; --changes) {
                size_t at = random() % (b.size() + 1);
                switch (random() % 4) {
                    case 0:
                        if (at < b.size()) b[at] = static_cast<uint8_t>(random());
                        break;
                    case 1:
                        b.insert(b.begin() + at, static_cast<uint8_t>(random()));
                        break;
                    case 2: {
                        size_t from = random() % b.size(), n = random() % 24;
                        n = std::min(n, b.size() - from);
                        Bytes piece(b.begin() + from, b.begin() + from + n);
                        b.insert(b.begin() + at, piece.begin(), piece.end());
                        break;
                    }
                    default:
                        if (at > 8) b.resize(at);
                }
            }
            Result<PictureSize> size = ReadPictureSize(seed.format, b);
            constexpr int64_t kDecoded = 4'000'000;  // pixels decoded here at most
            if (!size || size->width > kDecoded || size->height > kDecoded ||
                size->width * size->height > kDecoded)
                continue;
            size_t bound = 4 * size_t(size->width + 1) * size_t(size->height + 1) + kSmall;
            test::SdlRequests requests([&](size_t n) { return n > bound; });
            SDLRWopsUniquePtr stream(SDL_RWFromConstMem(b.data(), static_cast<int>(b.size())));
            SDLSurfaceUniquePtr surface(decodeAs(seed.format, stream.get()));
            ++checked;
            ASSERT_LE(requests.Largest(), bound) << seed.name << " round " << round << ": read as "
                                                 << size->width << " x " << size->height;
        }
        EXPECT_GT(checked, 0) << seed.name;
    }
}

class PictureFiles : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(canvas.Ok()) << SDL_GetError(); }
    void TearDown() override {
        for (const std::string& path : made) std::remove(path.c_str());
    }
    std::string path(const std::string& name) {
        made.push_back(testing::TempDir() + "lumra_picture_" + std::to_string(getpid()) + "_" +
                       name);
        return made.back();
    }
    std::string write(const std::string& name, const Bytes& bytes) {
        std::string p = path(name);
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    std::string load(const std::string& p) {
        auto picture = LoadPicture(p, canvas.Renderer(), 800, 600);
        return picture ? "" : picture.error().text;
    }

    Canvas canvas{800, 600};
    std::vector<std::string> made;
};

TEST_F(PictureFiles, RefusedBeforeDecodingWithTheReasonAndPath) {
    struct Refusal {
        std::string path;
        std::string reason;
    };
    std::string fifo = path("fifo.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string svg = write("drawing.svg", text("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                                "width=\"100000\" height=\"100000\"></svg>"));
    const Refusal refusals[] = {
        {write("huge.png", png(65535, 65535)), "65535 x 65535 pixels refused"},
        {write("widest.png", png(0xFFFFFFFF, 0xFFFFFFFF)),
         "4294967295 x 4294967295 pixels refused"},
        {write("huge.gif", gif(1, 1, 60000, 50000)), "60000 x 50000 pixels refused"},
        {write("huge.ppm", text("P6 99999 99999 255\n")), "99999 x 99999 pixels refused"},
        {write("huge.bmp", bmp(50000, 50000)), "50000 x 50000 pixels refused"},
        {write("huge.jpg", jpeg(65000, 65000)), "65000 x 65000 pixels refused"},
        {svg, "SVG picture refused"},
        // A FIFO without a writer: opening it for reading would wait for one.
        {fifo, "a FIFO is not a regular file"},
        // A text-only cue's path, the working directory: what the image library said for it.
        {testing::TempDir(), "Unsupported image format"},
        {write("words.png", text("no picture here")), "Unsupported image format"},
        {path("missing.png"), "Couldn't open " + made.back()},
    };
    for (const Refusal& r : refusals) {
        std::string error = load(r.path);
        EXPECT_NE(error.find(r.reason), std::string::npos) << error;
        EXPECT_TRUE(error.ends_with(": " + r.path)) << error;
    }
}

// Failures after the decode (scaling the picture down, making its texture) name the path too.
TEST_F(PictureFiles, FailuresAfterDecodingNameThePath) {
    std::string wide = path("wide.png");
    ASSERT_TRUE(Canvas::WritePicture(wide, 2000, 100, SDL_Color{0, 0, 255, 255}));
    {
        // The 800 x 40 surface the picture is scaled into cannot be had.
        constexpr size_t kScaled = 800 * 40 * 4;
        test::SdlRequests requests([](size_t n) { return n >= kScaled && n < kScaled + 256; });
        EXPECT_EQ(load(wide), "Out of memory: " + wide);
    }
    std::string small = path("small.png");
    ASSERT_TRUE(Canvas::WritePicture(small, 10, 10, SDL_Color{0, 0, 255, 255}));
    auto picture = LoadPicture(small, nullptr, 800, 600);
    ASSERT_FALSE(picture.has_value());
    EXPECT_EQ(picture.error().text, "Parameter 'renderer' is invalid: " + small);
}

// Decoding waits for its gate before the picture's memory is asked for, and the gate is told at
// least the file and the picture at 4 bytes a pixel, or what fitting then holds; a closed gate
// leaves the picture undecoded.
TEST_F(PictureFiles, TheGateComesBeforeThePicturesMemoryAndCoversIt) {
    std::string p = path("gated.png");
    ASSERT_TRUE(Canvas::WritePicture(p, 1000, 500, SDL_Color{0, 0, 255, 255}));
    struct stat file {};
    ASSERT_EQ(stat(p.c_str(), &file), 0);
    constexpr size_t kPicture = 1000 * 500;
    for (PictureFit fit : {PictureFit{1000, 500}, PictureFit{800, 600, 0, 0, true}}) {
        int64_t fitted = fit.fitW == 1000 ? 0 : 800 * 400 * 4;
        for (bool open : {true, false}) {
            test::SdlRequests requests;
            size_t beforeGate = 0;
            int64_t told = 0;
            Result<DecodedPicture> decoded = DecodePicture(p, fit, [&](int64_t bytes) {
                beforeGate = requests.Largest();
                told = bytes;
                return open;
            });
            EXPECT_LT(beforeGate, kPicture) << "nothing of the picture's size before the gate";
            EXPECT_GE(told, std::max<int64_t>(file.st_size + kPicture * 4,
                                              fitted == 0 ? 0 : kPicture * 8 + fitted));
            if (open) {
                ASSERT_TRUE(decoded) << decoded.error().text;
                EXPECT_LE(static_cast<int64_t>(requests.Largest()), told);
            } else {
                ASSERT_FALSE(decoded);
                EXPECT_TRUE(decoded.error().text.ends_with(": " + p)) << decoded.error().text;
                EXPECT_LT(requests.Largest(), kPicture) << "not decoded";
            }
        }
    }
}

// A picture is decoded into the format the renderer makes its texture in (opaque or not), so
// that making the texture converts nothing on the frame loop's thread; the gate is told of the
// copy that converting holds beside the picture.
TEST_F(PictureFiles, DecodedInTheTexturesFormatWithItsColours) {
    const SDL_Color colour{10, 200, 30, 255};
    std::string opaque = path("opaque.png");
    {
        SDLSurfaceUniquePtr rgb(SDL_CreateRGBSurfaceWithFormat(0, 100, 50, 24,
                                                               SDL_PIXELFORMAT_RGB24));
        ASSERT_TRUE(rgb);
        SDL_FillRect(rgb.get(), nullptr, SDL_MapRGB(rgb->format, colour.r, colour.g, colour.b));
        ASSERT_EQ(IMG_SavePNG(rgb.get(), opaque.c_str()), 0) << SDL_GetError();
    }
    std::string transparent = path("transparent.png");
    ASSERT_TRUE(Canvas::WritePicture(transparent, 100, 50, colour));
    struct Case {
        std::string path;
        uint32_t opaqueFormat, alphaFormat, want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {opaque, SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGB888},
             {transparent, SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_ARGB8888,
              SDL_PIXELFORMAT_ARGB8888},
             {opaque, 0, 0, SDL_PIXELFORMAT_RGB24},  // no renderer's word: kept as decoded
         }) {
        PictureFit fit{800, 600, 0, 0, false, c.opaqueFormat, c.alphaFormat};
        int64_t told = 0;
        Result<DecodedPicture> decoded = DecodePicture(c.path, fit, [&](int64_t bytes) {
            told = bytes;
            return true;
        });
        ASSERT_TRUE(decoded) << decoded.error().text;
        SDL_Surface* surface = decoded->surface.get();
        EXPECT_EQ(surface->format->format, c.want) << SDL_GetPixelFormatName(c.want);
        uint32_t pixel = 0;
        std::memcpy(&pixel, surface->pixels, surface->format->BytesPerPixel);
        SDL_Color got{};
        SDL_GetRGB(pixel, surface->format, &got.r, &got.g, &got.b);
        EXPECT_TRUE(got.r == colour.r && got.g == colour.g && got.b == colour.b)
            << SDL_GetPixelFormatName(c.want);
        if (c.opaqueFormat != 0) {
            EXPECT_GE(told, 100 * 50 * 4 * 2) << "the converted copy";
        }
    }
}

TEST_F(PictureFiles, TextureIsTheFittedSizeAndKeepsThePictureSize) {
    std::string p = path("wide.png");
    ASSERT_TRUE(Canvas::WritePicture(p, 2000, 100, SDL_Color{0, 0, 255, 255}));
    auto picture = LoadPicture(p, canvas.Renderer(), 800, 600);
    ASSERT_TRUE(picture.has_value()) << picture.error().text;
    EXPECT_EQ(picture->width, 2000);
    EXPECT_EQ(picture->height, 100);
    int w = 0, h = 0;
    SDL_QueryTexture(picture->texture.get(), nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 40);
}

// Scaling once when loading shows the same pixels as the renderer scaling the whole picture on
// every paint did: exactly so where the picture is opaque; where it is not, the renderer blends
// a scaled copy by another road that rounds differently, by one step at most.
TEST_F(PictureFiles, ScaledOnceShowsWhatTheRendererShowed) {
    for (bool opaque : {true, false}) {
        constexpr int kW = 1000, kH = 750;  // 0.8 in both directions: uneven sampling
        SDLSurfaceUniquePtr stripes(
            SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_RGBA32));
        ASSERT_NE(stripes, nullptr);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                uint8_t v = static_cast<uint8_t>((x * 7 + y * 13) % 256);
                uint32_t pixel =
                    SDL_MapRGBA(stripes->format, v, uint8_t(x % 3 * 100), uint8_t(y % 5 * 50),
                                opaque ? 255 : uint8_t(255 - (x + y) % 128));
                std::memcpy(static_cast<uint8_t*>(stripes->pixels) + y * stripes->pitch + x * 4,
                            &pixel, 4);
            }
        std::string p = path("stripes.png");
        ASSERT_EQ(IMG_SavePNG(stripes.get(), p.c_str()), 0);

        auto capture = [&](auto paint) {
            canvas.Fill(SDL_Color{0, 0, 0, 255});
            paint();
            std::vector<uint32_t> pixels;
            for (int y = 0; y < 600; y += 7)
                for (int x = 0; x < 800; x += 3) {
                    SDL_Color c = canvas.At(x, y);
                    pixels.push_back(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
                }
            return pixels;
        };
        auto before = capture([&] {
            SDLSurfaceUniquePtr whole(IMG_Load(p.c_str()));
            SDLTextureUniquePtr texture(
                SDL_CreateTextureFromSurface(canvas.Renderer(), whole.get()));
            SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_BLEND);
            SDL_Rect rect{0, 0, 800, 600};
            SDL_RenderCopy(canvas.Renderer(), texture.get(), nullptr, &rect);
        });
        auto now = capture([&] {
            auto picture = LoadPicture(p, canvas.Renderer(), 800, 600);
            ASSERT_TRUE(picture.has_value()) << picture.error().text;
            Image image(*picture);
            image.FitTo(800, 600);
            image.Paint(canvas.Renderer());
        });
        ASSERT_EQ(before.size(), now.size());
        if (opaque) {
            EXPECT_EQ(before, now);
            continue;
        }
        for (size_t i = 0; i < before.size(); ++i)
            for (int shift : {0, 8, 16})
                ASSERT_NEAR(int(before[i] >> shift & 0xFF), int(now[i] >> shift & 0xFF), 1) << i;
    }
}

TEST_F(PictureFiles, CopiesShareOneTextureFreedByTheLastDestroy) {
    std::string p = path("shared.png");
    ASSERT_TRUE(Canvas::WritePicture(p, 40, 20, SDL_Color{0, 255, 0, 255}));
    auto picture = LoadPicture(p, canvas.Renderer(), 800, 600);
    ASSERT_TRUE(picture.has_value()) << picture.error().text;
    std::weak_ptr<SDL_Texture> watch = picture->texture;
    Image first(*picture), second(*picture);
    picture->texture.reset();

    // Each copy keeps its own alpha on the shared texture.
    ASSERT_TRUE(first.SetAlphaMod(0).has_value());
    second.Rect = SDL_Rect{100, 0, 40, 20};
    canvas.Fill(SDL_Color{0, 0, 0, 255});
    first.Paint(canvas.Renderer());
    second.Paint(canvas.Renderer());
    EXPECT_EQ(canvas.At(10, 10).g, 0);
    EXPECT_EQ(canvas.At(110, 10).g, 255);

    first.Destroy();
    EXPECT_FALSE(watch.expired()) << "the second copy still shows it";
    second.Destroy();
    EXPECT_TRUE(watch.expired());
}

// An opaque picture is copied without blending at full alpha; its copies still blend at their
// own alpha, whatever the other copies of the shared texture did before.
TEST_F(PictureFiles, OpaquePictureBlendsOnlyBelowFullAlpha) {
    SDLSurfaceUniquePtr rgb(SDL_CreateRGBSurfaceWithFormat(0, 10, 10, 24, SDL_PIXELFORMAT_RGB24));
    SDL_FillRect(rgb.get(), nullptr, SDL_MapRGB(rgb->format, 0, 0, 255));
    std::string p = path("opaque.png");
    ASSERT_EQ(IMG_SavePNG(rgb.get(), p.c_str()), 0);
    auto picture = LoadPicture(p, canvas.Renderer(), 800, 600);
    ASSERT_TRUE(picture.has_value()) << picture.error().text;
    EXPECT_TRUE(picture->opaque);
    Image full(*picture), half(*picture);
    half.Rect.x = 20;
    ASSERT_TRUE(half.SetAlphaMod(128).has_value());
    canvas.Fill(SDL_Color{255, 0, 0, 255});
    full.Paint(canvas.Renderer());
    half.Paint(canvas.Renderer());
    full.Paint(canvas.Renderer());
    EXPECT_TRUE(test::SameRGB(canvas.At(5, 5), SDL_Color{0, 0, 255, 255}));
    SDL_Color blended = canvas.At(25, 5);
    EXPECT_NEAR(blended.r, 127, 2);
    EXPECT_NEAR(blended.b, 128, 2);
}

}  // namespace
}  // namespace lumra
