// libFuzzer target for the event stream decoder: any input must end in Events or an error, the
// same whichever way the bytes arrive, and every Event it yields must survive a round trip.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "event/stream.h"

namespace {

// Hands out at most `piece` bytes per read, as a slow connection would.
class PieceSource : public lumra::ByteSource {
public:
    PieceSource(std::span<const uint8_t> bytes, size_t piece) : rest(bytes), piece(piece) {}
    lumra::Result<size_t> Read(std::span<uint8_t> into) override {
        size_t size = std::min({into.size(), rest.size(), piece});
        std::copy_n(rest.begin(), size, into.begin());
        rest = rest.subspan(size);
        return size;
    }
    std::span<const uint8_t> rest;
    size_t piece;
};

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);
    lumra::SpanSource whole(input);
    PieceSource pieces(input, 1 + size % 7);
    lumra::StreamDecoder fromWhole(whole);
    lumra::StreamDecoder fromPieces(pieces);

    // A stream may carry several Events; read until the first error.
    for (int i = 0; i < 8; ++i) {
        lumra::Result<lumra::Event> event = fromWhole.Decode();
        lumra::Result<lumra::Event> same = fromPieces.Decode();
        check(event.has_value() == same.has_value());
        if (!event) {
            check(event.error().text == same.error().text);
            check(!fromWhole.Decode());  // stays failed
            break;
        }
        check(*event == *same);
        check(whole.Rest().size() == pieces.rest.size());  // read exactly as far

        lumra::Result<std::vector<uint8_t>> encoded = lumra::EncodeEvent(*event);
        check(encoded.has_value());
        lumra::Result<lumra::Event> again = lumra::DecodeEvent(*encoded);
        check(again && *again == *event);
    }
    return 0;
}
