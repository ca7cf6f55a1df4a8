#pragma once
// The options of the command line, one variable each, with their defaults.

#include <cstdint>
#include <string>

#include "cli/flags.h"

namespace lumra {

struct Options {
    bool about = false;
    std::string backgroundColor = "222222";
    std::string bind = "localhost:9994";
    bool changelog = false;
    int64_t delay = 2;  // seconds
    int64_t dimSpeed = 3;
    std::string effect = "none";
    std::string font = "FreeMono";
    std::string fontColor = "ffffff";
    int64_t fontSize = 30;
    std::string image;
    int64_t multiply = 0;
    std::string position;
    std::string points;
    bool quiet = false;
    bool start = false;
    std::string text;
    std::string tag;
    bool version = false;
    bool releaseName = false;  // -vv
    int64_t x = 0;
    int64_t y = 0;
    int64_t limit = 100;  // accepted, never read
    bool htmlHelp = false;
};

// Declares every option of `options` in `flags`, short and long names separately.
void RegisterOptions(FlagSet& flags, Options& options);

}  // namespace lumra
