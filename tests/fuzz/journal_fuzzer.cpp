// libFuzzer target for the reader of the view's journal: any file must be read up to its first
// bad entry without a fault, within the limits the journal promises, and the view it gives must
// come back unchanged from the fresh file a stage would write of it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "stage/journal_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumra;
    JournalRead read = ReadJournal(std::span<const uint8_t>(data, size));
    if (read.GoodBytes + read.DroppedBytes != size) std::abort();
    if (read.View.Shown.size() > kMaxJournalShown) std::abort();
    for (const TakenRecord& taken : read.View.Shown)
        if (taken.Places.Images.size() > kMaxJournalPlaces ||
            taken.Places.Texts.size() > kMaxJournalPlaces || !ShowsMedia(taken.Record.Code))
            std::abort();
    std::vector<uint8_t> fresh(kJournalMagic.begin(), kJournalMagic.end());
    for (const JournalEntry& entry : read.View.Entries()) {
        Result<std::vector<uint8_t>> payload = EncodeEntry(entry);
        if (!payload) std::abort();
        AppendFramed(fresh, *payload);
    }
    JournalRead again = ReadJournal(fresh);
    if (again.Found != JournalRead::Damage::None || !(again.View == read.View)) std::abort();
    return 0;
}
