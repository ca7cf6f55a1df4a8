#pragma once
// The roles a prop can play. Every prop is a Painter; a layer asks any object for its other
// roles with As<Role>(object), which yields null when the object lacks the role.

#include <cstdint>
#include <string_view>

#include "base/error.h"

struct SDL_Renderer;
struct SDL_Rect;

namespace lumra {

class Killable;
class Effect;
class Tagged;
class Dimmable;

class Painter {
public:
    virtual ~Painter() = default;
    virtual void Paint(SDL_Renderer* renderer) = 0;
    // Whether painting it hides, in `area` (the renderer's viewport, in its own coordinates),
    // everything painted before it: an opaque picture at full alpha over the whole of it.
    virtual bool Covers(const SDL_Rect& /*area*/) const { return false; }

    // Role queries; a prop overrides those of the roles it has.
    virtual Killable* AsKillable() { return nullptr; }
    virtual Effect* AsEffect() { return nullptr; }
    virtual Tagged* AsTagged() { return nullptr; }
    virtual Dimmable* AsDimmable() { return nullptr; }
};

class Killable {
public:
    virtual ~Killable() = default;
    // Ends the object's life and releases what it holds.
    virtual void Destroy() = 0;
    virtual bool IsDead() const = 0;
};

class Effect {
public:
    virtual ~Effect() = default;
    // True while the picture is still changing or has not been painted yet.
    virtual bool IsActive() const = 0;
};

class Tagged {
public:
    virtual ~Tagged() = default;
    virtual std::string_view GetTag() const = 0;
};

// Can be drawn with a uniform transparency; painting is the Painter's Paint.
class Dimmable {
public:
    virtual ~Dimmable() = default;
    // 255 is opaque, 0 invisible.
    virtual Result<void> SetAlphaMod(uint8_t alpha) = 0;
};

template <class Role>
Role* As(Painter& object);
template <>
inline Killable* As<Killable>(Painter& object) {
    return object.AsKillable();
}
template <>
inline Effect* As<Effect>(Painter& object) {
    return object.AsEffect();
}
template <>
inline Tagged* As<Tagged>(Painter& object) {
    return object.AsTagged();
}
template <>
inline Dimmable* As<Dimmable>(Painter& object) {
    return object.AsDimmable();
}

}  // namespace lumra
