/*
 * Turns the journal's entries back into stage actions: the taken records are copied out, all their
 * file reads start together, and the records are then carried out in journal order. Slot i of
 * `prepared` belongs to record i. In between, the calling thread blocks until the reads are ready
 * or the deadline passes.
 */
#include "stage/restore.h"

#include <SDL.h>

#include <memory>
#include <vector>

#include "base/log.h"
#include "base/quote.h"
#include "media/loader.h"
#include "stage/commands.h"
#include "stage/journal_file.h"
#include "stage/state.h"

namespace lumra {

void RestoreView(Stage& stage, const JournalView& view, const std::string& from) {
    std::vector<TakenRecord> records;
    for (const JournalEntry& entry : view.Entries())
        if (const auto* taken = std::get_if<TakenRecord>(&entry)) records.push_back(*taken);
    // Every record's files are read at once, on the loader's threads, as records that arrive.
    std::vector<std::shared_ptr<PreparedMedia>> prepared(records.size());
    // A slot stays null without a loader or for a code that shows no media; such a record is never
    // waited for.
    if (stage.loader != nullptr)
        for (size_t i = 0; i < records.size(); ++i)
            if (ShowsMedia(records[i].Record.Code))
                prepared[i] = stage.loader->Start(records[i].Record);
    // One deadline for all reads together: three stuck files cost 600 ms, not 1800.
    const uint64_t deadline = SDL_GetTicks64() + static_cast<uint64_t>(kRestoreWait.count());
    auto allReady = [&] {
        for (const auto& media : prepared)
            if (media && !media->Ready()) return false;
        return true;
    };
    while (!allReady() && SDL_GetTicks64() < deadline) SDL_Delay(2);

    size_t shown = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        TakenRecord& taken = records[i];
        PreparedMedia* media = prepared[i].get();
        if (media != nullptr && !media->Ready() && media->Pass()) {
            Logf("Restoring the view without %s: its files were not read within %lld ms",
                 Quote(taken.Record.ImageURI).c_str(),
                 static_cast<long long>(kRestoreWait.count()));
            continue;
        }
        if (taken.Pictured && media != nullptr && media->Picture() && !*media->Picture())
            Logf("Restoring the view without the picture %s: %s",
                 Quote(taken.Record.ImageURI).c_str(), media->Picture()->error().text.c_str());
        // Moved out of the copy made above, so the caller's view keeps its places.
        Taking taking{
            .Places = std::move(taken.Places), .Use = PlacesUse::Reuse, .Began = taken.Began};
        CarryOut(stage, taken.Record, media, &taking);
        // Three media records with one passed over count as 2; records without media are not
        // counted.
        if (ShowsMedia(taken.Record.Code)) ++shown;
    }
    Logf("View restored from %s: %zu records", from.c_str(), shown);
}

}  // namespace lumra
