#include "prop/effects.h"

#include <cmath>

namespace lumra {

namespace {

// The low 8 bits of the alpha truncated toward zero (256 gives 0, 257 gives 1). A negative step
// can raise the alpha beyond any integer range; such values give 0 instead of overflowing.
uint8_t lowByte(float alpha) {
    if (!(alpha > -9.2e18f && alpha < 9.2e18f)) return 0;
    return static_cast<uint8_t>(static_cast<uint64_t>(static_cast<int64_t>(alpha)) & 0xff);
}

}  // namespace

DimmingEffect::DimmingEffect(std::unique_ptr<Painter> prop, int64_t visibleFor, const Clock& clock,
                             std::optional<int64_t> began)
    : visibleFor(visibleFor),
      p(std::move(prop)),
      dimmable(p ? As<Dimmable>(*p) : nullptr),
      started(began.value_or(clock.NowNanos())),
      clock(&clock) {}

int64_t DimmingEffect::elapsed() const {
    return static_cast<int64_t>(static_cast<uint64_t>(clock->NowNanos()) -
                                static_cast<uint64_t>(started));
}

void DimmingEffect::setAlpha(uint8_t alpha) {
    // The effects do not look at the result.
    if (dimmable != nullptr) (void)dimmable->SetAlphaMod(alpha);
}

void DimmingEffect::paintProp(SDL_Renderer* renderer) {
    if (p) p->Paint(renderer);
}

void DimmingEffect::release() {
    dimmable = nullptr;
    p.reset();
}

std::unique_ptr<Dimmer> NewDimmer(std::unique_ptr<Painter> prop, int64_t visibleFor, int64_t step,
                                  const Clock& clock, std::optional<int64_t> began) {
    return std::unique_ptr<Dimmer>(
        new Dimmer(std::move(prop), visibleFor, static_cast<float>(step), clock, began));
}

void Dimmer::Destroy() {
    alpha = -1;
    release();
}

void Dimmer::Paint(SDL_Renderer* renderer) {
    if (!(alpha > 0)) return;
    if (elapsed() > visibleFor) {
        setAlpha(lowByte(alpha));
        alpha = alpha - step;
    }
    paintProp(renderer);
    // The last frame of the fade: nothing paints the prop again, whether alpha ended below 0 or
    // at exactly 0 (as it does for any step that divides 255, the default 3 among them).
    if (!(alpha > 0)) release();
}

std::unique_ptr<Pulser> NewPulser(std::unique_ptr<Painter> prop, int64_t visibleFor,
                                  int64_t dimSpeed, const Clock& clock,
                                  std::optional<int64_t> began) {
    return std::unique_ptr<Pulser>(
        new Pulser(std::move(prop), visibleFor, static_cast<double>(dimSpeed), clock, began));
}

void Pulser::Destroy() {
    visibleFor = 0;
    release();
}

bool Pulser::IsDead() const {
    return elapsed() > visibleFor;
}

void Pulser::Paint(SDL_Renderer* renderer) {
    if (IsDead()) return;
    if (elapsed() < visibleFor) {
        alpha = std::fabs(std::sin(deg)) * 255;
        deg = deg + 0.002 * dimSpeed;
        // The bound is 360 (not 2π): the angle runs through many periods before it restarts.
        if (deg > 360) deg = 0;
        setAlpha(static_cast<uint8_t>(alpha));
    }
    paintProp(renderer);
}

}  // namespace lumra
