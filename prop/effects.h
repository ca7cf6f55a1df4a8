#pragma once
// Fade-out (Dimmer) and pulse (Pulser): wrappers that set a Dimmable prop's alpha before painting
// it, once per painted frame.
//
// A wrapper owns the prop it wraps. Its Destroy frees the wrapped prop, texture included, at
// once, as an Image's Destroy frees its texture; so does the end of a fade. Otherwise the wrapped
// prop is freed with the wrapper, when the layer holding the wrapper writes over it or is freed.

#include <cstdint>
#include <memory>
#include <optional>

#include "prop/clock.h"
#include "prop/roles.h"

namespace lumra {

// What both effects share: the prop they own and change, their clock and their visible time.
class DimmingEffect : public Painter, public Killable, public Effect {
public:
    Killable* AsKillable() override { return this; }
    Effect* AsEffect() override { return this; }

protected:
    // `began`: when the effect began on `clock`; none: now.
    DimmingEffect(std::unique_ptr<Painter> prop, int64_t visibleFor, const Clock& clock,
                  std::optional<int64_t> began);
    // Nanoseconds since the effect began, wrapping instead of overflowing.
    int64_t elapsed() const;
    // Sets the wrapped prop's alpha; a failure still paints.
    void setAlpha(uint8_t alpha);
    void paintProp(SDL_Renderer* renderer);
    // Frees the wrapped prop and its texture: nothing paints it again.
    void release();

    int64_t visibleFor;

private:
    std::unique_ptr<Painter> p;
    Dimmable* dimmable;
    int64_t started;
    const Clock* clock;
};

class Dimmer final : public DimmingEffect {
public:
    void Paint(SDL_Renderer* renderer) override;
    bool IsActive() const override { return alpha > 0; }
    bool IsDead() const override { return alpha < 0; }
    void Destroy() override;

    float Alpha() const { return alpha; }

private:
    friend std::unique_ptr<Dimmer> NewDimmer(std::unique_ptr<Painter>, int64_t, int64_t,
                                             const Clock&, std::optional<int64_t>);
    Dimmer(std::unique_ptr<Painter> prop, int64_t visibleFor, float step, const Clock& clock,
           std::optional<int64_t> began)
        : DimmingEffect(std::move(prop), visibleFor, clock, began), step(step) {}

    float step;
    float alpha = 255;
};

class Pulser final : public DimmingEffect {
public:
    void Paint(SDL_Renderer* renderer) override;
    bool IsDead() const override;
    bool IsActive() const override { return !IsDead(); }
    void Destroy() override;

    double Alpha() const { return alpha; }

private:
    friend std::unique_ptr<Pulser> NewPulser(std::unique_ptr<Painter>, int64_t, int64_t,
                                             const Clock&, std::optional<int64_t>);
    Pulser(std::unique_ptr<Painter> prop, int64_t visibleFor, double dimSpeed, const Clock& clock,
           std::optional<int64_t> began)
        : DimmingEffect(std::move(prop), visibleFor, clock, began), dimSpeed(dimSpeed) {}

    double alpha = 0;
    double deg = 0;
    double dimSpeed;
};

// `prop` must have the Dimmable role. visibleFor is in nanoseconds. `began`: when the effect
// began on `clock` (one carried out again after a new start); none: now.
std::unique_ptr<Dimmer> NewDimmer(std::unique_ptr<Painter> prop, int64_t visibleFor, int64_t step,
                                  const Clock& clock = SystemClock(),
                                  std::optional<int64_t> began = std::nullopt);
std::unique_ptr<Pulser> NewPulser(std::unique_ptr<Painter> prop, int64_t visibleFor,
                                  int64_t dimSpeed, const Clock& clock = SystemClock(),
                                  std::optional<int64_t> began = std::nullopt);

}  // namespace lumra
