/*
 * Turns journal entries into bytes and back, and keeps the view that a run of entries adds up to.
 * On the way out, EncodeEntry builds a payload and AppendFramed puts its length and CRC before it.
 * On the way in, ReadJournal checks the file's opening bytes, then takes one frame at a time
 * through the CRC and DecodeEntry into JournalView::Apply, and stops at the first frame it cannot
 * accept. JournalView::Entries goes the other way and lists the entries that rebuild a view, which
 * is how a long file is replaced by a short one.
 */
#include "stage/journal_file.h"

#include <algorithm>
#include <array>
#include <limits>

#include "event/decoder.h"
#include "event/encoder.h"

namespace lumra {
namespace {

// The kinds are stored as the first byte of each payload, so changing a number makes entries
// already on disk unreadable or misread.
constexpr uint8_t kTook = 1;
constexpr uint8_t kStandby = 2;
// Stored in place of a standby index when there is none; DecodeEntry turns it back into an unset
// Index.
constexpr uint64_t kShowEnded = std::numeric_limits<uint64_t>::max();
constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Writes the low `bytes` bytes of the value, lowest first: 0x0102 in 4 bytes becomes 02 01 00 00.
void putUint(std::vector<uint8_t>& out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Reads little-endian integers and byte runs from a payload; every read checks what is left.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes(bytes) {}

    Result<uint64_t> Uint(size_t size) {
        // `at` never passes the end, so the subtraction cannot wrap, and a read that fails
        // consumes nothing.
        if (bytes.size() - at < size) return Failure("the entry ends early");
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i) value |= uint64_t{bytes[at + i]} << (8 * i);
        at += size;
        return value;
    }
    // Takes everything left, possibly nothing, so it only suits the last field of a payload.
    std::span<const uint8_t> Rest() {
        std::span<const uint8_t> rest = bytes.subspan(at);
        at = bytes.size();
        return rest;
    }

private:
    std::span<const uint8_t> bytes;
    size_t at = 0;
};

void putPlaces(std::vector<uint8_t>& out, const std::vector<RandomPlaces::Place>& places) {
    // Places past the limit are left out without an error, because readPlaces refuses an entry
    // that claims more.
    size_t count = std::min(places.size(), kMaxJournalPlaces);
    out.push_back(static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i) {
        // Negative coordinates travel as their 32-bit pattern: -1 is written as FF FF FF FF, and
        // readPlaces casts it back to -1.
        putUint(out, static_cast<uint32_t>(places[i].X), 4);
        putUint(out, static_cast<uint32_t>(places[i].Y), 4);
    }
}

Result<std::vector<RandomPlaces::Place>> readPlaces(Reader& in) {
    uint64_t count = LUMRA_TRY(in.Uint(1));
    if (count > kMaxJournalPlaces) return Failure("too many places");
    std::vector<RandomPlaces::Place> places;
    for (uint64_t i = 0; i < count; ++i) {
        auto x = static_cast<int32_t>(static_cast<uint32_t>(LUMRA_TRY(in.Uint(4))));
        auto y = static_cast<int32_t>(static_cast<uint32_t>(LUMRA_TRY(in.Uint(4))));
        places.push_back({x, y});
    }
    return places;
}

// a + b, held at the ends of int64_t instead of wrapping.
int64_t addHeld(int64_t a, int64_t b) {
    int64_t sum;
    // A sum only overflows when both numbers have the same sign, so the sign of b alone tells
    // which end was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return sum;
}

// Seconds as nanoseconds, held at the ends of int64_t: anything above 9,223,372,036 seconds
// becomes the maximum, which EffectOver can never find to be past.
int64_t secondsHeld(int64_t seconds) {
    int64_t nanos;
    if (__builtin_mul_overflow(seconds, kNanosPerSecond, &nanos))
        return seconds < 0 ? std::numeric_limits<int64_t>::min()
                           : std::numeric_limits<int64_t>::max();
    return nanos;
}

// For each byte value, the CRC-32 remainder after its eight bits, so that Crc32 needs one lookup
// per byte. Built on the first call; C++ makes that initialization happen once even with several
// threads.
const std::array<uint32_t, 256>& crcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

}  // namespace

// Only fade-outs and pulses end by themselves: a pulse once its Delay has passed, a fade-out once
// its Delay and all its frames have. At the exact end time the effect still counts as running.
bool EffectOver(const TakenRecord& taken, int64_t now) {
    const Event& record = taken.Record;
    if (record.Code != kCodeFadeOut && record.Code != kCodePulse) return false;
    int64_t end = addHeld(taken.Began, secondsHeld(record.Delay));
    if (record.Code == kCodeFadeOut) {
        // A step of 0 or below never takes the alpha down: such a fade never ends.
        if (record.DimSpeed <= 0) return false;
        // Rounded up, since a last partial step still takes a frame: a DimSpeed of 10 needs (255 +
        // 9) / 10 = 26 frames, as 25 would only take away 250.
        int64_t frames = (255 + record.DimSpeed - 1) / record.DimSpeed;
        end = addHeld(end, frames * (kNanosPerSecond / kJournalFadeFrameRate));
    }
    return now > end;
}

Result<std::vector<uint8_t>> EncodeEntry(const JournalEntry& entry) {
    std::vector<uint8_t> out;
    if (const auto* took = std::get_if<TakenRecord>(&entry)) {
        out.push_back(kTook);
        putUint(out, static_cast<uint64_t>(took->Began), 8);
        out.push_back(took->Pictured ? 1 : 0);
        putPlaces(out, took->Places.Images);
        putPlaces(out, took->Places.Texts);
        // The encoded record carries no length here, so it must stay last: DecodeEntry gives
        // DecodeEvent whatever remains.
        std::vector<uint8_t> record = LUMRA_TRY(EncodeEvent(took->Record));
        out.insert(out.end(), record.begin(), record.end());
    } else {
        const auto& standby = std::get<StandbyPlace>(entry);
        if (standby.File.size() > kMaxJournalPathBytes)
            return Failure("the show's path is too long");
        out.push_back(kStandby);
        putUint(out, standby.Index.value_or(kShowEnded), 8);
        out.insert(out.end(), standby.File.begin(), standby.File.end());
    }
    // ReadJournal treats a longer payload as damage and gives up everything behind it, so an
    // oversized entry must fail here, before it reaches the file.
    if (out.size() > kMaxJournalEntryBytes) return Failure("the record is too large to keep");
    return out;
}

// Reads the fields in exactly the order EncodeEntry writes them; a change to one needs the same
// change in the other.
Result<JournalEntry> DecodeEntry(std::span<const uint8_t> payload) {
    if (payload.size() > kMaxJournalEntryBytes) return Failure("the entry is too large");
    Reader in(payload);
    uint64_t kind = LUMRA_TRY(in.Uint(1));
    if (kind == kTook) {
        TakenRecord took;
        took.Began = static_cast<int64_t>(LUMRA_TRY(in.Uint(8)));
        uint64_t flags = LUMRA_TRY(in.Uint(1));
        if (flags > 1) return Failure("flags of no known meaning");
        took.Pictured = flags == 1;
        took.Places.Images = LUMRA_TRY(readPlaces(in));
        took.Places.Texts = LUMRA_TRY(readPlaces(in));
        took.Record = LUMRA_TRY(DecodeEvent(in.Rest()));
        return took;
    }
    if (kind == kStandby) {
        StandbyPlace standby;
        uint64_t index = LUMRA_TRY(in.Uint(8));
        if (index != kShowEnded) standby.Index = index;
        std::span<const uint8_t> file = in.Rest();
        if (file.size() > kMaxJournalPathBytes) return Failure("the show's path is too long");
        standby.File.assign(file.begin(), file.end());
        return standby;
    }
    return Failure("an entry of no known kind");
}

// The common CRC-32, with all bits set at the start and inverted at the end: the text 123456789
// gives 0xCBF43926, and no bytes at all give 0.
uint32_t Crc32(std::span<const uint8_t> bytes) {
    const std::array<uint32_t, 256>& table = crcTable();
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void AppendFramed(std::vector<uint8_t>& file, std::span<const uint8_t> payload) {
    putUint(file, payload.size(), 4);
    putUint(file, Crc32(payload), 4);
    file.insert(file.end(), payload.begin(), payload.end());
}

// Uses the record's own Began as the current time, never the clock, so replaying a file makes the
// same choices as when the entries were first applied.
void JournalView::Apply(const JournalEntry& entry) {
    if (const auto* standby = std::get_if<StandbyPlace>(&entry)) {
        Standby = *standby;
        return;
    }
    const auto& took = std::get<TakenRecord>(entry);
    const Event& record = took.Record;
    switch (record.Code) {
        case kCodeClear:
            Shown.clear();
            Background = record.BgColor;
            return;
        case kCodeHide:
            StatusBarHidden = true;
            return;
        case kCodeRm: {
            // The empty tag is the canvas's own: removing it removes everything on it.
            if (record.Tag.empty()) {
                Shown.clear();
                return;
            }
            // Removes only the first match, the lowest on the canvas. Records whose effect had
            // ended by then are passed over, so that they do not use up the removal.
            auto found = std::find_if(Shown.begin(), Shown.end(), [&](const TakenRecord& shown) {
                return shown.Record.Tag == record.Tag && !EffectOver(shown, took.Began);
            });
            if (found != Shown.end()) Shown.erase(found);
            return;
        }
        default:
            break;
    }
    if (!ShowsMedia(record.Code)) return;
    // As the canvas makes room: the records whose effects are over go first, then the bottom.
    if (Shown.size() >= kMaxJournalShown) DropOver(took.Began);
    while (Shown.size() >= kMaxJournalShown) Shown.pop_front();
    Shown.push_back(took);
}

void JournalView::DropOver(int64_t now) {
    std::erase_if(Shown, [now](const TakenRecord& shown) { return EffectOver(shown, now); });
}

std::vector<JournalEntry> JournalView::Entries() const {
    std::vector<JournalEntry> entries;
    // The clear has to come first: applied later, it would empty Shown again. The shown records
    // follow from the bottom up, which keeps their stacking.
    if (Background) {
        TakenRecord clear;
        clear.Record.Code = kCodeClear;
        clear.Record.BgColor = *Background;
        entries.push_back(std::move(clear));
    }
    if (StatusBarHidden) {
        TakenRecord hide;
        hide.Record.Code = kCodeHide;
        entries.push_back(std::move(hide));
    }
    for (const TakenRecord& shown : Shown) entries.push_back(shown);
    if (Standby) entries.push_back(*Standby);
    return entries;
}

JournalRead ReadJournal(std::span<const uint8_t> bytes) {
    JournalRead read;
    // The excess is counted here and the rest is read as usual; if the cut splits an entry, stop
    // adds that entry's bytes to the same count.
    if (bytes.size() > kMaxJournalBytes) {
        read.DroppedBytes = bytes.size() - kMaxJournalBytes;
        read.Found = JournalRead::Damage::TornTail;
        bytes = bytes.first(kMaxJournalBytes);
    }
    auto stop = [&](JournalRead::Damage damage, size_t at) {
        read.Found = damage;
        read.DroppedBytes += bytes.size() - at;
        return read;
    };
    const auto* magic = reinterpret_cast<const uint8_t*>(kJournalMagic.data());
    // A file shorter than the magic is compared as far as it goes, so a cut-off start counts as
    // torn rather than as a foreign file. An empty file is torn with 0 bytes dropped.
    size_t head = std::min(bytes.size(), kJournalMagic.size());
    if (!std::equal(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(head), magic))
        return stop(JournalRead::Damage::NotJournal, 0);
    if (head < kJournalMagic.size()) return stop(JournalRead::Damage::TornTail, 0);
    size_t at = kJournalMagic.size();
    read.GoodBytes = at;
    while (at < bytes.size()) {
        if (bytes.size() - at < 8) return stop(JournalRead::Damage::TornTail, at);
        Reader frame(bytes.subspan(at, 8));
        // Both reads stay within the eight bytes checked above, so the results are used without a
        // test.
        uint64_t length = *frame.Uint(4);
        auto crc = static_cast<uint32_t>(*frame.Uint(4));
        // Zero needs its own check: eight zero bytes would read as length 0 with CRC 0, which
        // matches the CRC of an empty payload.
        if (length == 0 || length > kMaxJournalEntryBytes)
            return stop(JournalRead::Damage::BadEntry, at);
        // A permitted length that runs past the end is taken for a write cut short: with 100 bytes
        // left, a length of 120 exceeds the 92 after the frame's head.
        if (bytes.size() - at - 8 < length) return stop(JournalRead::Damage::TornTail, at);
        std::span<const uint8_t> payload = bytes.subspan(at + 8, length);
        if (Crc32(payload) != crc) return stop(JournalRead::Damage::BadEntry, at);
        Result<JournalEntry> entry = DecodeEntry(payload);
        if (!entry) return stop(JournalRead::Damage::BadEntry, at);
        // Reached only after the length, the CRC and the decoding have all passed, so the view
        // holds whole entries up to GoodBytes and nothing beyond.
        read.View.Apply(*entry);
        ++read.Entries;
        at += 8 + length;
        read.GoodBytes = at;
    }
    return read;
}

}  // namespace lumra
