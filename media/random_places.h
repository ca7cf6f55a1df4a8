#pragma once
// Where a record's copies placed at random (`-p random`) went, by kind: kept with the record so
// that carrying it out again puts every copy where it was. No SDL: the journal's reader uses it.

#include <cstdint>
#include <vector>

namespace lumra {

struct RandomPlaces {
    struct Place {
        int32_t X = 0;
        int32_t Y = 0;
        bool operator==(const Place&) const = default;
    };
    std::vector<Place> Images;  // one for each copy's picture, in the order they were made
    std::vector<Place> Texts;   // one for each copy's text
    bool operator==(const RandomPlaces&) const = default;
};

// How a record's media use its RandomPlaces: write down the places drawn, or take them again.
enum class PlacesUse : uint8_t { Keep, Reuse };

}  // namespace lumra
