// libFuzzer target for the reader of the view's journal. An input that begins as a journal is
// read as a whole file: it must be read up to its first bad entry without a fault, within the
// limits the journal promises, and the view it gives must come back unchanged from the fresh
// file a stage would write of it. Any other input is read as one entry's payload, past the
// checksum that would otherwise stop most changed bytes: it must be refused or come back
// unchanged from its own encoding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "stage/journal_file.h"

namespace {

using namespace lumra;

void readFile(std::span<const uint8_t> bytes) {
    JournalRead read = ReadJournal(bytes);
    if (read.GoodBytes + read.DroppedBytes != bytes.size()) std::abort();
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
}

void readEntry(std::span<const uint8_t> payload) {
    Result<JournalEntry> entry = DecodeEntry(payload);
    if (!entry) return;
    Result<std::vector<uint8_t>> encoded = EncodeEntry(*entry);
    if (!encoded) std::abort();
    Result<JournalEntry> again = DecodeEntry(*encoded);
    if (!again || !(*again == *entry)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);
    const auto* magic = reinterpret_cast<const uint8_t*>(kJournalMagic.data());
    if (size >= kJournalMagic.size() && std::equal(magic, magic + kJournalMagic.size(), data))
        readFile(input);
    else
        readEntry(input);
    return 0;
}
