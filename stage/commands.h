#pragma once
// Carrying out one received Event: the six commands, and the default rule that shows media.

#include <cstdint>
#include <optional>

#include "event/event.h"
#include "media/random_places.h"

namespace lumra {

struct Stage;
class PreparedMedia;

// How a record is taken, for the journal: where its copies placed at random go, written down or
// taken again, and when its effect began (wall-clock nanoseconds; none: now). Pictured is set
// when a copy of its picture was put on the stage.
struct Taking {
    RandomPlaces Places;
    PlacesUse Use = PlacesUse::Keep;
    std::optional<int64_t> Began;
    bool Pictured = false;
};

// Carries out `event` as its code says. `prepared`: its files as the loader read them (ready),
// or null to read them here. `taking`: see Taking; null: places drawn, effects begun now.
void CarryOut(Stage& stage, const Event& event, const PreparedMedia* prepared = nullptr,
              Taking* taking = nullptr);

}  // namespace lumra
