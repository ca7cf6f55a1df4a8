#pragma once
// A prop for tests with a chosen set of roles that records what is done to it: paints, Destroy
// calls and its own destruction (so tests can see memory freed exactly once).

#include <cstdint>
#include <string>
#include <vector>

#include "prop/roles.h"

namespace lumra::test {

// What happened to every fake prop of one test, indexed by the prop's id.
struct PropLog {
    std::vector<int> destroys = std::vector<int>(2000, 0);
    std::vector<int> frees = std::vector<int>(2000, 0);
    std::vector<int> painted;  // ids in paint order
    // Every SetAlphaMod by prop id, in order; kept here since an effect may free its prop.
    std::vector<std::vector<uint8_t>> alphas = std::vector<std::vector<uint8_t>>(2000);
};

struct FakeRoles {
    bool killable = true;
    bool effect = true;
    bool tagged = false;
    bool dimmable = false;
};

class FakeProp final : public Painter,
                       public Killable,
                       public Effect,
                       public Tagged,
                       public Dimmable {
public:
    FakeProp(PropLog& log, int id, FakeRoles roles = {}) : log(&log), id(id), roles(roles) {}
    ~FakeProp() override { ++log->frees[static_cast<size_t>(id)]; }

    bool dead = false;
    bool active = true;
    std::string tag;
    bool recordPaints = true;
    bool covers = false;  // what Covers says, whatever the area

    int Id() const { return id; }

    void Paint(SDL_Renderer*) override {
        if (recordPaints) log->painted.push_back(id);
    }
    void Destroy() override {
        ++log->destroys[static_cast<size_t>(id)];
        dead = true;
    }
    bool Covers(const SDL_Rect&) const override { return covers; }
    bool IsDead() const override { return dead; }
    bool IsActive() const override { return active; }
    std::string_view GetTag() const override { return tag; }
    Result<void> SetAlphaMod(uint8_t alpha) override {
        log->alphas[static_cast<size_t>(id)].push_back(alpha);
        return {};
    }

    Killable* AsKillable() override { return roles.killable ? this : nullptr; }
    Effect* AsEffect() override { return roles.effect ? this : nullptr; }
    Tagged* AsTagged() override { return roles.tagged ? this : nullptr; }
    Dimmable* AsDimmable() override { return roles.dimmable ? this : nullptr; }

private:
    PropLog* log;
    int id;
    FakeRoles roles;
};

}  // namespace lumra::test
