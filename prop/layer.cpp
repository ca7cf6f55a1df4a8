#include "prop/layer.h"

#include <SDL.h>

#include <algorithm>
#include <utility>

namespace lumra {

namespace {

// The dead rule: an empty slot is dead, a Killable is dead when it says so, anything else lives.
bool dead(Painter* object) {
    if (object == nullptr) return true;
    Killable* killable = As<Killable>(*object);
    return killable != nullptr && killable->IsDead();
}

bool reportsActive(Painter& object) {
    Effect* effect = As<Effect>(object);
    return effect != nullptr && effect->IsActive();
}

}  // namespace

std::unique_ptr<Layer> NewLayer(std::vector<std::unique_ptr<Painter>> props) {
    auto layer = std::make_unique<Layer>();
    // More than 100 props is a caller error; the surplus is not taken (and is freed here).
    size_t count = std::min(props.size(), static_cast<size_t>(Layer::kSlots));
    for (size_t i = 0; i < count; ++i) layer->objects[i] = std::move(props[i]);
    layer->last = static_cast<int>(count);
    return layer;
}

Painter* Layer::Find(std::string_view tag) {
    if (Tag == tag) return this;
    for (auto& object : objects) {
        if (object == nullptr) continue;
        Tagged* tagged = As<Tagged>(*object);
        if (tagged == nullptr || dead(object.get())) continue;
        if (tagged->GetTag() == tag) return object.get();
    }
    return nullptr;
}

bool Layer::IsActive() const {
    for (auto& object : objects) {
        if (!dead(object.get()) && reportsActive(*object)) return true;
    }
    return false;
}

int64_t Layer::LiveCount() const {
    int64_t count = 0;
    for (auto& object : objects) {
        if (object != nullptr && reportsActive(*object)) ++count;
    }
    return count;
}

void Layer::Paint(SDL_Renderer* renderer) {
    SDL_Rect area{};
    if (renderer != nullptr) SDL_RenderGetViewport(renderer, &area);
    size_t from = 0;
    for (size_t i = objects.size(); i-- > 0;) {
        if (!dead(objects[i].get()) && objects[i]->Covers(area)) {
            from = i;
            break;
        }
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        Painter* object = objects[i].get();
        if (dead(object) || (i < from && !reportsActive(*object))) continue;
        object->Paint(renderer);
    }
}

bool Layer::Covers(const SDL_Rect& area) const {
    return std::ranges::any_of(objects, [&](const std::unique_ptr<Painter>& object) {
        return !dead(object.get()) && object->Covers(area);
    });
}

void Layer::Destroy() {
    for (auto& object : objects) {
        if (object == nullptr) continue;
        Killable* killable = As<Killable>(*object);
        if (killable != nullptr && !killable->IsDead()) killable->Destroy();
    }
}

void Layer::Clear() {
    Destroy();
}

void Layer::AddOnTop(std::unique_ptr<Painter> prop) {
    if (last == kSlots) {
        // Compaction: alive objects slide down in order. A dead object written over here (or
        // left behind and written over later) is freed by its slot's owner.
        int w = 0;
        for (int i = 0; i < kSlots; ++i) {
            if (dead(objects[i].get())) continue;
            if (w < i) objects[w] = std::move(objects[i]);
            ++w;
        }
        last = w;
    }
    if (last == kSlots) {
        // Every object is alive: the bottom one is dropped, and freed as it is written over.
        if (Killable* killable = As<Killable>(*objects[0])) killable->Destroy();
        for (int k = 0; k < kSlots - 1; ++k) objects[k] = std::move(objects[k + 1]);
        last = kSlots - 1;
    }
    objects[last] = std::move(prop);
    ++last;
}

bool Layer::IsDead() const {
    for (auto& object : objects) {
        if (!dead(object.get())) return false;
    }
    return true;
}

}  // namespace lumra
