#include "cli/info.h"

#include <cstdio>
#include <cstdlib>

#include "asset/assets.h"
#include "cli/front.h"
#include "cli/manual.h"
#include "cli/stamps.h"

namespace lumra {
namespace {

void writeOut(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

[[noreturn]] void done() {
    std::fflush(stdout);
    std::exit(0);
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

void handleShowAndExitFlags(const Options& options) {
    if (options.changelog) {
        Result<std::span<const uint8_t>> changelog = Asset("asset/CHANGELOG.md");
        if (!changelog) Fail(changelog.error());
        std::fwrite(changelog->data(), 1, changelog->size(), stdout);
        done();
    }
    if (options.about) {
        About();
        done();
    }
    if (options.version) {
        writeOut(std::string(stamps::buildVersion) + "\n");
        done();
    }
    if (options.releaseName) {
        writeOut(std::string(stamps::releaseName) + "\n");
        done();
    }
    if (options.htmlHelp) {
        HtmlUsage();
        done();
    }
}

}  // namespace lumra
