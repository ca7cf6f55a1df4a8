#pragma once
// A stack of 100 slots holding props, painted bottom-up. A Layer is itself a prop, so layers nest.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "prop/roles.h"

namespace lumra {

class Layer final : public Painter, public Killable, public Effect, public Tagged {
public:
    static constexpr int kSlots = 100;

    std::string Tag;  // written directly by whoever creates the layer

    // The layer itself when `tag` equals its Tag, else the first alive, tagged object with that
    // tag, else null. Does not look inside child layers. The stage's root layer has the empty
    // Tag, so the empty tag finds the root: removing what it finds clears the whole stage.
    Painter* Find(std::string_view tag);
    bool IsActive() const override;
    // Slots whose object is an active Effect (dead or not).
    int64_t LiveCount() const;
    // Paints the live objects bottom-up, from the topmost one that covers the whole viewport:
    // what lies below that would only be painted over. Below it, an object that is still
    // changing is painted all the same, since painting is what moves it on.
    void Paint(SDL_Renderer* renderer) override;
    // Whether one of its live objects covers `area`.
    bool Covers(const SDL_Rect& area) const override;
    // Destroys every object in the layer, the child layers with all they hold.
    void Destroy() override;
    void Clear();
    // Puts a prop on top, compacting or dropping (destroying) the bottom object when all slots
    // are used. Objects written over here are freed, the layers among them with all they hold.
    void AddOnTop(std::unique_ptr<Painter> prop);
    bool IsDead() const override;
    std::string_view GetTag() const override { return Tag; }

    // For tests and inspection.
    int Last() const { return last; }
    Painter* Slot(int index) const { return objects[static_cast<size_t>(index)].get(); }

    Killable* AsKillable() override { return this; }
    Effect* AsEffect() override { return this; }
    Tagged* AsTagged() override { return this; }

private:
    std::array<std::unique_ptr<Painter>, kSlots> objects;
    int last = 0;

    friend std::unique_ptr<Layer> NewLayer(std::vector<std::unique_ptr<Painter>> props);
};

// A layer with empty Tag and the given props (at most 100) in slots 0, 1, ...
std::unique_ptr<Layer> NewLayer(std::vector<std::unique_ptr<Painter>> props = {});

}  // namespace lumra
