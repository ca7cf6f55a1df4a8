// One frame of a full stage: a root layer of 100 layers of 100 text props each, painted with the
// software renderer; the same frame in a window and full screen on a 1920 x 1080 display, with
// the software and the accelerated renderer; and the layer bookkeeping of one frame, which must
// not allocate.

#include <SDL_image.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "alloc_counter.h"
#include "media/fonts.h"
#include "media/text.h"
#include "fake_prop.h"
#include "prop/layer.h"
#include "media/picture.h"
#include "prop/props.h"
#include "prop/sdl_ptrs.h"
#include "stage/canvas.h"

namespace lumra {
namespace {

constexpr int kW = 800, kH = 600;

// 100 layers of 100 text props, spread over the 800 x 600 stage.
std::unique_ptr<Layer> fullStage(SDL_Renderer* renderer, TTF_Font* font) {
    auto root = NewLayer();
    for (int i = 0; i < Layer::kSlots; ++i) {
        auto layer = NewLayer();
        for (int j = 0; j < Layer::kSlots; ++j) {
            std::string text = "cue " + std::to_string(i * Layer::kSlots + j);
            int x = (j % 10) * 80, y = (j / 10) * 60 + (i % 6) * 10;
            layer->AddOnTop(NewTextLine(text, x, y, font, SDL_Color{255, 255, 255, 255}, renderer));
        }
        root->AddOnTop(std::move(layer));
    }
    return root;
}

void BM_PaintFullStage(benchmark::State& state) {
    SDLSurfaceUniquePtr surface(
        SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_ARGB8888));
    SDLRendererUniquePtr renderer(SDL_CreateSoftwareRenderer(surface.get()));
    auto font = Fonts().Load("FreeMono", 14);
    if (!renderer || !font) {
        state.SkipWithError("no renderer or font");
        return;
    }
    auto root = fullStage(renderer.get(), font->get());
    for (auto _ : state) {
        SDL_SetRenderDrawColor(renderer.get(), 34, 34, 34, 255);
        SDL_RenderClear(renderer.get());
        root->Paint(renderer.get());
        SDL_RenderFlush(renderer.get());
        benchmark::DoNotOptimize(surface->pixels);
    }
    state.counters["props"] = Layer::kSlots * Layer::kSlots;
}
BENCHMARK(BM_PaintFullStage)->Unit(benchmark::kMillisecond);

// The stage's whole painted frame, presented, in a window whose output is width x height: at
// 800 x 600 the window mode (drawn straight), at 1920 x 1080 what full screen on such a display
// does (drawn on the 800 x 600 canvas, scaled onto the output between black bars). Needs an X
// display at least 1920 x 1080.
void BM_PaintFrame(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const bool software = state.range(2) != 0;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    {
        SDLWindowUniquePtr window(SDL_CreateWindow("bench", 0, 0, width, height,
                                                   SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS));
        SDLRendererUniquePtr renderer(
            window ? SDL_CreateRenderer(window.get(), -1,
                                        software ? SDL_RENDERER_SOFTWARE : SDL_RENDERER_ACCELERATED)
                   : nullptr);
        int outputWidth = 0, outputHeight = 0;
        if (renderer) SDL_GetRendererOutputSize(renderer.get(), &outputWidth, &outputHeight);
        auto font = Fonts().Load("FreeMono", 14);
        if (!renderer || !font || outputWidth != width || outputHeight != height) {
            state.SkipWithError("no window of that size, renderer or font");
        } else {
            auto root = fullStage(renderer.get(), font->get());
            Canvas canvas;
            for (auto _ : state) {
                canvas.Begin(renderer.get(), kW, kH);
                SDL_SetRenderDrawColor(renderer.get(), 34, 34, 34, 255);
                SDL_RenderClear(renderer.get());
                root->Paint(renderer.get());
                canvas.Show(renderer.get());
            }
            SDL_RendererInfo info;
            SDL_GetRendererInfo(renderer.get(), &info);
            state.SetLabel(std::string(info.name) +
                           (canvas.Offscreen() ? ", canvas scaled" : ", straight"));
        }
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
BENCHMARK(BM_PaintFrame)
    ->ArgNames({"w", "h", "software"})
    ->Args({800, 600, 1})
    ->Args({1920, 1080, 1})
    ->Args({800, 600, 0})
    ->Args({1920, 1080, 0})
    ->Unit(benchmark::kMillisecond);

void BM_FrameBookkeeping(benchmark::State& state) {
    test::PropLog log;
    auto root = NewLayer();
    for (int i = 0; i < Layer::kSlots; ++i) {
        auto layer = NewLayer();
        for (int j = 0; j < Layer::kSlots; ++j) {
            // Inactive props: IsActive has to look at every one of them.
            auto prop = std::make_unique<test::FakeProp>(log, 0);
            prop->recordPaints = false;
            prop->active = false;
            layer->AddOnTop(std::move(prop));
        }
        root->AddOnTop(std::move(layer));
    }
    long allocations = 0;
    for (auto _ : state) {
        test::StartCountingAllocations();
        benchmark::DoNotOptimize(root->LiveCount());
        benchmark::DoNotOptimize(root->IsActive());
        root->Paint(nullptr);
        allocations += test::StopCountingAllocations();
    }
    state.counters["allocations_per_frame"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (allocations != 0) state.SkipWithError("layer bookkeeping allocated");
}
BENCHMARK(BM_FrameBookkeeping)->Unit(benchmark::kMicrosecond);

// A 4000 x 3000 photo-like PNG (smooth colours with noise), written once for the two below.
const std::string& photoPath() {
    static const std::string path = [] {
        std::string p = "/tmp/lumra-bench-photo-" + std::to_string(getpid()) + ".png";
        SDLSurfaceUniquePtr s(
            SDL_CreateRGBSurfaceWithFormat(0, 4000, 3000, 24, SDL_PIXELFORMAT_RGB24));
        uint32_t noise = 17;
        for (int y = 0; y < s->h; ++y) {
            auto* row = static_cast<uint8_t*>(s->pixels) + y * s->pitch;
            for (int x = 0; x < s->w; ++x) {
                noise = noise * 1664525 + 1013904223;
                uint8_t n = static_cast<uint8_t>(noise >> 28);
                row[3 * x] = static_cast<uint8_t>(x * 255 / s->w + n);
                row[3 * x + 1] = static_cast<uint8_t>(y * 255 / s->h + n);
                row[3 * x + 2] = static_cast<uint8_t>((x + y) / 16 + n);
            }
        }
        IMG_SavePNG(s.get(), p.c_str());
        std::atexit([] { std::remove(photoPath().c_str()); });
        return p;
    }();
    return path;
}

// Decoding alone, as the image library does it.
void BM_DecodePhoto(benchmark::State& state) {
    photoPath();  // written before the clock runs
    for (auto _ : state) {
        SDLSurfaceUniquePtr decoded(IMG_Load(photoPath().c_str()));
        benchmark::DoNotOptimize(decoded.get());
    }
}
BENCHMARK(BM_DecodePhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the stage does for a picture record: read within the budget, check the header, decode,
// scale to the window and make the texture.
void BM_LoadPhotoFitted(benchmark::State& state) {
    SDLSurfaceUniquePtr surface(
        SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_ARGB8888));
    SDLRendererUniquePtr renderer(SDL_CreateSoftwareRenderer(surface.get()));
    for (auto _ : state) {
        auto picture = LoadPicture(photoPath(), renderer.get(), kW, kH);
        if (!picture) state.SkipWithError(picture.error().text.c_str());
        benchmark::DoNotOptimize(picture);
    }
}
BENCHMARK(BM_LoadPhotoFitted)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lumra

BENCHMARK_MAIN();
