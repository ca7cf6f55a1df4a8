#include "prop/effects.h"

#include <cmath>

namespace lumra {

namespace {

// now - started, wrapping instead of overflowing for clocks far apart.
int64_t elapsedSince(const Clock& clock, int64_t started) {
    return static_cast<int64_t>(static_cast<uint64_t>(clock.NowNanos()) -
                                static_cast<uint64_t>(started));
}

// The low 8 bits of the alpha truncated toward zero (256 gives 0, 257 gives 1). A negative step
// can raise the alpha beyond any integer range; such values give 0 instead of overflowing.
uint8_t lowByte(float alpha) {
    if (!(alpha > -9.2e18f && alpha < 9.2e18f)) return 0;
    return static_cast<uint8_t>(static_cast<uint64_t>(static_cast<int64_t>(alpha)) & 0xff);
}

void setAlpha(Dimmable* dimmable, uint8_t alpha) {
    // A failed alpha change still paints: the effects do not look at the result.
    if (dimmable != nullptr) (void)dimmable->SetAlphaMod(alpha);
}

}  // namespace

Dimmer::Dimmer(std::unique_ptr<Painter> prop, int64_t visibleFor, float step, const Clock& clock)
    : p(std::move(prop)),
      dimmable(p ? As<Dimmable>(*p) : nullptr),
      step(step),
      started(clock.NowNanos()),
      visibleFor(visibleFor),
      clock(&clock) {}

std::unique_ptr<Dimmer> NewDimmer(std::unique_ptr<Painter> prop, int64_t visibleFor, int64_t step,
                                  const Clock& clock) {
    return std::unique_ptr<Dimmer>(
        new Dimmer(std::move(prop), visibleFor, static_cast<float>(step), clock));
}

void Dimmer::Destroy() {
    alpha = -1;
    dimmable = nullptr;
    p.reset();
}

void Dimmer::Paint(SDL_Renderer* renderer) {
    if (!(alpha > 0)) return;
    if (elapsedSince(*clock, started) > visibleFor) {
        setAlpha(dimmable, lowByte(alpha));
        alpha = alpha - step;
    }
    if (p) p->Paint(renderer);
    // The last frame of the fade: nothing paints the prop again.
    if (alpha < 0) {
        dimmable = nullptr;
        p.reset();
    }
}

Pulser::Pulser(std::unique_ptr<Painter> prop, int64_t visibleFor, double dimSpeed,
               const Clock& clock)
    : p(std::move(prop)),
      dimmable(p ? As<Dimmable>(*p) : nullptr),
      started(clock.NowNanos()),
      visibleFor(visibleFor),
      dimSpeed(dimSpeed),
      clock(&clock) {}

std::unique_ptr<Pulser> NewPulser(std::unique_ptr<Painter> prop, int64_t visibleFor,
                                  int64_t dimSpeed, const Clock& clock) {
    return std::unique_ptr<Pulser>(
        new Pulser(std::move(prop), visibleFor, static_cast<double>(dimSpeed), clock));
}

void Pulser::Destroy() {
    visibleFor = 0;
    dimmable = nullptr;
    p.reset();
}

bool Pulser::IsDead() const {
    return elapsedSince(*clock, started) > visibleFor;
}

void Pulser::Paint(SDL_Renderer* renderer) {
    if (IsDead()) return;
    if (elapsedSince(*clock, started) < visibleFor) {
        alpha = std::fabs(std::sin(deg)) * 255;
        deg = deg + 0.002 * dimSpeed;
        // The bound is 360 (not 2π): the angle runs through many periods before it restarts.
        if (deg > 360) deg = 0;
        setAlpha(dimmable, static_cast<uint8_t>(alpha));
    }
    if (p) p->Paint(renderer);
}

}  // namespace lumra
