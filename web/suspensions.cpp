/*
 * Keeps the suspended connections and the stopping flag under one lock, so that each is either
 * resumed by ResumeAll or refused by Suspend.
 */
#include "web/suspensions.h"

#include <utility>

namespace lumra::web {

std::shared_ptr<Suspension> Suspensions::Suspend(MHD_Connection* connection) {
    return held.WithLocked([&](Held& held) -> std::shared_ptr<Suspension> {
        // Read under the lock ResumeAll sets it under, so nothing can enter the set after it was
        // emptied.
        if (held.stopping) return nullptr;
        auto suspension = std::make_shared<Suspension>(connection);
        held.suspended.insert(suspension);
        return suspension;
    });
}

std::optional<std::string> Suspensions::Back(std::shared_ptr<Suspension>& suspended) {
    // Empties the caller's pointer, so a second call returns nothing.
    std::shared_ptr<Suspension> back = std::exchange(suspended, nullptr);
    if (!back) return std::nullopt;
    held.WithLocked([&](Held& held) { held.suspended.erase(back); });
    return back->Reply();
}

bool Suspensions::Stopping() {
    return held.WithLocked([](Held& held) { return held.stopping; });
}

void Suspensions::ResumeAll() {
    std::set<std::shared_ptr<Suspension>> all = held.WithLocked([](Held& held) {
        held.stopping = true;
        return std::exchange(held.suspended, {});
    });
    // Runs outside the lock, so a request coming back through Back need not wait for the loop.
    for (const auto& suspension : all) suspension->Resume();
}

}  // namespace lumra::web
