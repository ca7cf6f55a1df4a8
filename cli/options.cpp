/*
 * Ties the command-line names to the fields of Options. The flag set receives pointers, so
 * `options` must outlive `flags`, and a field keeps its default until Parse meets one of its
 * names. A long and a short name are two declarations that must point at the same field.
 */
#include "cli/options.h"

namespace lumra {

void RegisterOptions(FlagSet& flags, Options& options) {
    flags.Switch("a", &options.about);
    flags.Switch("about", &options.about);
    flags.Text("bgc", &options.backgroundColor);
    flags.Text("background-color", &options.backgroundColor);
    flags.Text("bind", &options.bind);
    flags.Switch("changelog", &options.changelog);
    flags.Integer("d", &options.delay);
    flags.Integer("delay", &options.delay);
    // A name is matched whole: `-ds 5` sets the dim speed and is not `-d` with something attached.
    // The same holds for `-v` and `-vv`.
    flags.Integer("ds", &options.dimSpeed);
    flags.Integer("dim-speed", &options.dimSpeed);
    flags.Text("e", &options.effect);
    flags.Text("f", &options.font);
    flags.Text("font", &options.font);
    flags.Text("fc", &options.fontColor);
    flags.Text("font-color", &options.fontColor);
    flags.Integer("fs", &options.fontSize);
    flags.Integer("font-size", &options.fontSize);
    flags.Text("i", &options.image);
    flags.Text("image", &options.image);
    flags.Integer("m", &options.multiply);
    flags.Integer("multiply", &options.multiply);
    flags.Text("p", &options.position);
    flags.Text("position", &options.position);
    flags.Text("points", &options.points);
    flags.Switch("q", &options.quiet);
    flags.Switch("quiet", &options.quiet);
    flags.Switch("s", &options.start);
    flags.Switch("start", &options.start);
    flags.Text("t", &options.text);
    flags.Text("text", &options.text);
    flags.Text("tag", &options.tag);
    flags.Switch("v", &options.version);
    flags.Switch("version", &options.version);
    flags.Switch("vv", &options.releaseName);
    // Both coordinates are held in 64 bits here; BuildEvent keeps the low 32, so 4294967297
    // arrives as 1.
    flags.Integer("x", &options.x);
    flags.Integer("y", &options.y);
    flags.Integer("limit", &options.limit);
    flags.Switch("html-help", &options.htmlHelp);
}

}  // namespace lumra
