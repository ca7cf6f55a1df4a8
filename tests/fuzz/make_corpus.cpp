// Writes the seed corpus of the event stream fuzzer into a folder: valid streams, streams from
// other senders, and near misses that each break one rule. Run by hand when the seeds change:
//   build/tests/fuzz/make_fuzz_corpus tests/fuzz/corpus

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "event/stream.h"
#include "tests/support/stream_bytes.h"
#include "tests/support/cue_record.h"

using namespace lumra;
using namespace lumra::test;

// Builds a table of named byte streams in memory, then takes them in table order: each is decoded
// first and only then written to the folder under its own name. The prefix of the name is the
// whole contract: "near-" means DecodeEvent must refuse the stream, any other name that it must
// accept it. The first seed that breaks this, or cannot be written, ends the run with status 1 and
// leaves the files written before it in place. A wrong number of arguments ends it with status 2
// before anything is built.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus <folder>\n");
        return 2;
    }
    Event full = lumra::test::CueRecord();
    // Id 2 stands for integers and 6 for texts, so 72 maps texts to integers. Type 74 names itself
    // in "Next", so following the types without consuming values would never end. Only "Code" is a
    // field that Event has too; the rest must be skipped by their described types, or
    // foreign-kinds would not read.
    Bytes cueTypes = Concat(
        {SliceType(70, 6), ArrayType(71, 2, 2), MapType(72, 6, 2), OpaqueType(73, 4),
         StructType(74, "Node", {{"Next", 74}, {"Value", 2}}),
         StructType(
             65, "Event",
             {{"Code", 2}, {"Tags", 70}, {"Grid", 71}, {"Meta", 72}, {"Blob", 73}, {"Node", 74}})});
    // Must be longer than 100 bytes: near-truncated copies exactly the first 100, which has to
    // leave the message incomplete.
    Bytes eventType = Golden("event_type.hex");
    // The id is a signed integer, so 65 goes out as 130 (FF 82). The stream must define type 65
    // before this message.
    auto value = [](const Body& fields) { return Message(Body().Int(65).Raw(fields.bytes)); };
    // In a value, the first number is the position of the first field set, counted from one: 13 is
    // Points, which then claims 100,000,000 elements and brings none; 4 is X, given 2147483648,
    // one more than int32_t holds.
    std::vector<std::pair<std::string, Bytes>> seeds = {
        {"valid-hi", EncodeEvent({.Code = 1, .Text = "Hi"}).value()},
        {"valid-line", EncodeEvent({.Code = 9,
                                    .X = -5,
                                    .Delay = 2,
                                    .FontSize = 300,
                                    .Points = {10, -20, 300, 0},
                                    .Tag = "a"}).value()},
        {"valid-zero", EncodeEvent({}).value()},
        {"valid-full", EncodeEvent(full).value()},
        {"valid-two-events", Concat({EncodeEvent({.Code = 2}).value(), Golden("value_hi.hex")})},
        {"foreign-cue", ForeignCueStream()},
        {"foreign-kinds", Concat({cueTypes, value(Body()
                                                      .Uint(1)
                                                      .Int(4)
                                                      .Uint(1)
                                                      .Uint(1)
                                                      .Text("t")
                                                      .Uint(1)
                                                      .Uint(2)
                                                      .Int(1)
                                                      .Int(2)
                                                      .Uint(1)
                                                      .Uint(1)
                                                      .Text("k")
                                                      .Int(3)
                                                      .Uint(1)
                                                      .Text("opaque")
                                                      .Uint(1)
                                                      .Uint(1)
                                                      .Uint(1)
                                                      .Uint(2)
                                                      .Int(5)
                                                      .Uint(0)
                                                      .Uint(0)
                                                      .Uint(0))})},
        {"foreign-empty-record", Concat({StructType(65, "E", {}), value(Body().Uint(0))})},
        {"near-duplicate-type", Concat({EventTypes(), Golden("event_type.hex")})},
        {"near-code-as-text",
         Concat({StructType(65, "Event", {{"Code", 6}}), value(Body().Uint(1).Text("x"))})},
        {"near-value-first", Concat({Golden("value_hi.hex"), EventTypes()})},
        {"near-long-list", Concat({EventTypes(), value(Body().Uint(13).Uint(100000000))})},
        {"near-x-beyond-int32",
         Concat({EventTypes(), value(Body().Uint(4).Int(int64_t{1} << 31))})},
        {"near-nameless",
         Concat({SliceType(66, 2), StructType(65, "Event", {{"", 2}}), value(Body().Uint(0))})},
        {"near-truncated", Bytes(eventType.begin(), eventType.begin() + 100)},
    };
    for (const auto& [name, bytes] : seeds) {
        // Near misses break a rule; the others must read.
        bool wanted = name.rfind("near-", 0) != 0;
        // Checks both directions, but not which error came back: a near miss refused for another
        // reason than its name says still passes.
        if (DecodeEvent(bytes).has_value() != wanted) {
            std::fprintf(stderr, "seed %s %s\n", name.c_str(), wanted ? "does not read" : "reads");
            return 1;
        }
        // Replaces a file of the same name but creates no folder, and seeds since renamed or
        // removed stay behind.
        std::ofstream out(std::string(argv[1]) + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // A failed open leaves the stream failed through the write, so this one test reports a
        // missing folder too.
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", name.c_str());
            return 1;
        }
    }
    std::printf("%zu seeds written\n", seeds.size());
    return 0;
}
