#pragma once
// The journal's file: what is on the stage's canvas, kept as entries appended one after another,
// each with its length and its CRC-32, so that a file cut at any byte, or with bytes changed, is
// read up to its first bad entry and no further. And the view those entries build, which a new
// start shows again. No SDL here: the reader is fuzzed on its own, and nothing it reads is
// trusted (a record read back is carried out like one that arrives, with the same limits).
//
// The file: kJournalMagic, then entries: a 4-byte length and the CRC-32 of the payload (both
// little-endian), then the payload. A payload is a kind byte, then
//   Took (1):    the wall-clock time in nanoseconds (8 bytes), a flags byte (1: its picture
//                was shown), the random places of the copies' pictures and of their texts (a count
//                byte, then 4-byte x and y each), and the record as the wire carries it (a stream
//                of its own);
//   Standby (2): the standby cue's index (8 bytes; all ones: the show had ended), then the show
//                file's path.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "event/event.h"
#include "media/random_places.h"

namespace lumra {

// The first bytes of a journal: a file without them is none (kept aside, not read).
inline constexpr std::string_view kJournalMagic = "lumra journal 1\n";
// An entry's payload at most: a record of the intake's largest (1 MiB), the places of its copies
// and the rest of the entry fit with room to spare; a longer length is damage, not an entry.
inline constexpr size_t kMaxJournalEntryBytes = (size_t{1} << 20) + (size_t{16} << 10);
// Random places kept for each kind of a record's copies: a layer keeps 100 props, so no more
// copies than that ever show.
inline constexpr size_t kMaxJournalPlaces = 100;
// Records the view holds: the canvas's root layer has 100 slots, one for each record shown.
inline constexpr size_t kMaxJournalShown = 100;
// The longest show file path kept: the system's own path limit.
inline constexpr size_t kMaxJournalPathBytes = 4096;
// A journal is rewritten into a fresh file holding only the view once this many bytes or entries
// have been appended to it: every record a show sends is appended, and a `clear` makes what came
// before it useless, so the file would otherwise grow through a long run. 8 MiB is read at start
// in a few milliseconds; ten thousand entries are about an hour of a busy show.
inline constexpr uint64_t kCompactAfterBytes = uint64_t{8} << 20;
inline constexpr uint64_t kCompactAfterEntries = 10'000;
// The longest file read at start: the largest view written fresh (its records and their
// framing), then kCompactAfterBytes appended and one more entry. Bytes beyond are dropped.
inline constexpr uint64_t kMaxJournalBytes = kJournalMagic.size() +
                                             (kMaxJournalShown + 3) * (kMaxJournalEntryBytes + 8) +
                                             kCompactAfterBytes + kMaxJournalEntryBytes + 8;
// Frames a second a fade steps at: the frame loop's rate, which lowers a fading prop's alpha
// once a frame. A fade is over when its steps would have taken its alpha to 0.
inline constexpr int64_t kJournalFadeFrameRate = 24;

// A record the stage carried out: as it arrived, with where its random copies went and when
// (wall clock, nanoseconds since the epoch) it was carried out, which is when its effect began.
struct TakenRecord {
    Event Record;
    int64_t Began = 0;
    bool Pictured = false;  // its picture was shown: a picture gone since is said at start
    RandomPlaces Places;
    bool operator==(const TakenRecord&) const = default;
};

// Where the show's standby stood: its file and the cue's index, none when the show had ended.
struct StandbyPlace {
    std::string File;
    std::optional<uint64_t> Index;
    bool operator==(const StandbyPlace&) const = default;
};

using JournalEntry = std::variant<TakenRecord, StandbyPlace>;

// Whether the effect of a record taken at `Began` is over at `now`: a pulse past its visible
// time, a fade past its visible time and its steps. A record without an effect never is.
bool EffectOver(const TakenRecord& taken, int64_t now);

// The payload of an entry; fails when the record does not fit in one.
Result<std::vector<uint8_t>> EncodeEntry(const JournalEntry& entry);
// An entry read back from its payload; any fault is an error.
Result<JournalEntry> DecodeEntry(std::span<const uint8_t> payload);
// Appends `payload` to `file` with its length and CRC-32.
void AppendFramed(std::vector<uint8_t>& file, std::span<const uint8_t> payload);
// The CRC-32 of zlib and PNG.
uint32_t Crc32(std::span<const uint8_t> bytes);

// What is on the canvas, as the journal's entries built it.
struct JournalView {
    std::optional<std::string> Background;  // the colour of the last clear; none: never cleared
    bool StatusBarHidden = false;
    std::deque<TakenRecord> Shown;  // the records whose layers are on the canvas, bottom first
    std::optional<StandbyPlace> Standby;

    // Nothing to show again: the stage shows its splash.
    bool Empty() const { return !Background && !StatusBarHidden && Shown.empty(); }
    // What an entry does to the canvas, as the stage did it: a clear drops every record and sets
    // the background; rm drops the first record with the tag whose effect is not over (the
    // empty tag, all of them); a shown record goes on top, the bottom one dropped beyond
    // kMaxJournalShown.
    void Apply(const JournalEntry& entry);
    // Drops the records whose effects are over at `now`.
    void DropOver(int64_t now);
    // The entries that build this view from nothing, in order: a fresh journal's.
    std::vector<JournalEntry> Entries() const;
    bool operator==(const JournalView&) const = default;
};

// What reading a journal found.
struct JournalRead {
    enum class Damage : uint8_t {
        None,
        TornTail,    // the file ends inside an entry: what came before is kept
        BadEntry,    // an entry's length, checksum or content is wrong: what came before is kept
        NotJournal,  // the file does not begin as a journal: nothing is kept
    };
    JournalView View;
    size_t Entries = 0;    // the good ones
    size_t GoodBytes = 0;  // up to the end of the last good entry
    size_t DroppedBytes = 0;
    Damage Found = Damage::None;
};

// Reads a journal's bytes up to the first short or bad entry.
JournalRead ReadJournal(std::span<const uint8_t> bytes);

}  // namespace lumra
