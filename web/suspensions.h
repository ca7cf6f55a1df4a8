#pragma once
// The console's suspended connections, the one way a route answers later: each is kept here
// until its request is back, so that stopping finds and resumes every one (the server may not
// stop with one suspended).

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/mutex_protected.h"
#include "web/owners.h"

namespace lumra::web {

class Suspensions {
public:
    // Suspends `connection` until its Suspension is resumed; nothing once the console stops.
    std::shared_ptr<Suspension> Suspend(MHD_Connection* connection);
    // The request is back from `suspended` (or has ended): lets it go and returns its reply.
    std::optional<std::string> Back(std::shared_ptr<Suspension>& suspended);
    // Whether the console stops.
    bool Stopping();
    // The console stops: resumes every suspended connection without a reply; Suspend refuses
    // from here on. A reply that comes later finds its request resumed already.
    void ResumeAll();

private:
    struct Held {
        bool stopping = false;
        std::set<std::shared_ptr<Suspension>> suspended;
    };
    MutexProtected<Held> held;
};

}  // namespace lumra::web
