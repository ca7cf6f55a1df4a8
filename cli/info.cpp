/*
 * Answers the options that only print something. handleShowAndExitFlags tests them in a fixed
 * order and stops at the first one set, so `-v --about` prints just the about text. The branches
 * write to stdout and finish through done(), whose true tells runRole to return before it builds
 * an Event.
 */
#include "cli/info.h"

#include <cstdio>

#include "asset/assets.h"
#include "cli/manual.h"
#include "cli/stamps.h"

namespace lumra {
namespace {

void writeOut(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// Output written before the process ends is flushed first; a failure to write is not reported.
bool done() {
    std::fflush(stdout);
    return true;
}

}  // namespace

void About() {
    std::string text = "Written by Ormlund\n\nThis binary was build for ";
    text += stamps::builtFor;
    text += ".\n\nVersion....: ";
    text += stamps::buildVersion;
    text += "\nBuild date.: ";
    text += stamps::buildDate;
    text += "\nPlattform..: ";
    text += stamps::buildPlatform;
    text += "\nRevision...: ";
    text += stamps::buildRevision;
    text += "\n\n";
    writeOut(text);
}

Result<bool> handleShowAndExitFlags(const Options& options) {
    if (options.changelog) {
        // Looked up before anything is written: when the asset is not found the error goes up to
        // Run, which exits with status 1.
        std::span<const uint8_t> changelog = LUMRA_TRY(Asset("asset/CHANGELOG.md"));
        std::fwrite(changelog.data(), 1, changelog.size(), stdout);
        return done();
    }
    if (options.about) {
        About();
        return done();
    }
    if (options.version) {
        writeOut(std::string(stamps::buildVersion) + "\n");
        return done();
    }
    if (options.releaseName) {
        writeOut(std::string(stamps::releaseName) + "\n");
        return done();
    }
    if (options.htmlHelp) {
        HtmlUsage();
        return done();
    }
    // Lets runRole go on to the stage or the send.
    return false;
}

}  // namespace lumra
