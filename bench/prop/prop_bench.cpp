// One frame of a full stage: a root layer of 100 layers of 100 text props each, painted with the
// software renderer; and the layer bookkeeping of one frame, which must not allocate.

#include <benchmark/benchmark.h>

#include <string>

#include "alloc_counter.h"
#include "asset/fonts.h"
#include "fake_prop.h"
#include "prop/layer.h"
#include "prop/props.h"
#include "prop/sdl_ptrs.h"

namespace lumra {
namespace {

constexpr int kW = 800, kH = 600;

void BM_PaintFullStage(benchmark::State& state) {
    SDLSurfaceUniquePtr surface(
        SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_ARGB8888));
    SDLRendererUniquePtr renderer(SDL_CreateSoftwareRenderer(surface.get()));
    auto font = Fonts().Load("FreeMono", 14);
    if (!renderer || !font) {
        state.SkipWithError("no renderer or font");
        return;
    }
    auto root = NewLayer();
    for (int i = 0; i < Layer::kSlots; ++i) {
        auto layer = NewLayer();
        for (int j = 0; j < Layer::kSlots; ++j) {
            std::string text = "cue " + std::to_string(i * Layer::kSlots + j);
            int x = (j % 10) * 80, y = (j / 10) * 60 + (i % 6) * 10;
            layer->AddOnTop(NewTextLine(text, x, y, font->get(), SDL_Color{255, 255, 255, 255},
                                        renderer.get()));
        }
        root->AddOnTop(std::move(layer));
    }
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

}  // namespace
}  // namespace lumra

BENCHMARK_MAIN();
