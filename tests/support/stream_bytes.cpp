/*
 * Builds the bytes of a self-describing record stream piece by piece. Body appends primitive
 * values, Message puts a length in front of a finished body, and the type functions use both to
 * describe a struct, slice, array, map or opaque type under a numeric id. Within a record, each
 * field is preceded by its distance from the previous one, counted from -1, and a zero ends the
 * record. Descriptions carry the negated id and values the positive one, and a type's description
 * goes ahead of the value that uses it. Hex and Golden produce such bytes from annotated text.
 */
#include "tests/support/stream_bytes.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumra::test {

Body& Body::Uint(uint64_t value) {
    if (value < 0x80) {
        bytes.push_back(static_cast<uint8_t>(value));
        return *this;
    }
    Bytes digits;
    // Inserting at the front puts the most significant byte first and leaves no leading zeros.
    for (; value != 0; value >>= 8) digits.insert(digits.begin(), static_cast<uint8_t>(value));
    // The count of digits is stored negated in one byte: 1000 becomes FE 03 E8, and 0x80 becomes
    // FF 80. Values below 0x80 never get here, so the two forms cannot be confused.
    bytes.push_back(static_cast<uint8_t>(256 - digits.size()));
    return Raw(digits);
}

Body& Body::Int(int64_t value) {
    uint64_t bits = static_cast<uint64_t>(value);
    // The lowest bit holds the sign and the rest the magnitude, complemented for negatives, so
    // small values stay short: 3 becomes 6 and -2 becomes 3.
    return Uint(value < 0 ? (~bits << 1) | 1 : bits << 1);
}

Body& Body::Text(std::string_view text) {
    Uint(text.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
}

Body& Body::Raw(const Bytes& raw) {
    bytes.insert(bytes.end(), raw.begin(), raw.end());
    return *this;
}

Bytes Message(const Body& body) {
    // The length covers the body alone, not its own bytes.
    return Body().Uint(body.bytes.size()).Raw(body.bytes).bytes;
}

Bytes Hex(std::string_view text) {
    Bytes bytes;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        // Cuts off a comment from # on; without one, find returns npos and the whole line is kept.
        std::istringstream words(line.substr(0, line.find('#')));
        for (std::string word; words >> word;) {
            if (word.size() != 2) throw std::invalid_argument("not a hex pair: " + word);
            bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
        }
    }
    return bytes;
}

Bytes Golden(std::string_view file) {
    std::ifstream in(std::string(LUMRA_EVENT_GOLDEN_DIR) + "/" + std::string(file));
    if (!in) throw std::runtime_error("missing golden file " + std::string(file));
    std::stringstream text;
    text << in.rdbuf();
    return Hex(text.str());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes EventTypes() {
    return Concat({Golden("event_type.hex"), Golden("int_list_type.hex")});
}

namespace {

// The CommonType record of a description, as field 0 of the alternative's record.
Body& common(Body& body, std::string_view name, int64_t id) {
    // The leading 1 steps to the field that holds this record, the next two 1s to its name and id,
    // and the 0 closes it. The caller's next step of 1 therefore lands on the alternative's second
    // field.
    return body.Uint(1).Uint(1).Text(name).Uint(1).Int(id).Uint(0);
}

}  // namespace

Bytes StructType(int64_t id, std::string_view name, const std::vector<FieldSpec>& fields) {
    Body body;
    // The negative id marks a description, and 3 steps from -1 to index 2, the struct alternative.
    // Arrays use 1, slices 2 and maps 4 in the same way.
    body.Int(-id).Uint(3);
    common(body, name, id).Uint(1).Uint(fields.size());
    for (const FieldSpec& field : fields) {
        if (!field.name.empty())
            body.Uint(1).Text(field.name).Uint(1).Int(field.id).Uint(0);
        else
            body.Uint(2).Int(field.id).Uint(0);  // a nameless field: Name left out
    }
    // Two records are still open here: the first zero ends the struct alternative, the second the
    // description around it.
    return Message(body.Uint(0).Uint(0));
}

Bytes SliceType(int64_t id, int64_t elem) {
    Body body;
    body.Int(-id).Uint(2);
    common(body, "[]x", id).Uint(1).Int(elem).Uint(0).Uint(0);
    return Message(body);
}

Bytes ArrayType(int64_t id, int64_t elem, int64_t len) {
    Body body;
    body.Int(-id).Uint(1);
    common(body, "[n]x", id).Uint(1).Int(elem).Uint(1).Int(len).Uint(0).Uint(0);
    return Message(body);
}

Bytes MapType(int64_t id, int64_t key, int64_t elem) {
    Body body;
    body.Int(-id).Uint(4);
    common(body, "map[x]y", id).Uint(1).Int(key).Uint(1).Int(elem).Uint(0).Uint(0);
    return Message(body);
}

Bytes OpaqueType(int64_t id, int alternative) {
    Body body;
    // The alternative is an index from 0, while the stream holds the step from -1, so 5 is written
    // as 6.
    body.Int(-id).Uint(static_cast<uint64_t>(alternative) + 1);
    common(body, "Opaque", id).Uint(0).Uint(0);
    return Message(body);
}

Bytes ForeignCueStream() {
    // A "Cue" record whose fields come in another order, with extra fields of each kind that
    // can be skipped, and a nested record that refers to itself.
    Bytes types = Concat({
        SliceType(70, 6),     // []string
        ArrayType(71, 2, 3),  // [3]int
        MapType(72, 6, 2),    // map[string]int
        OpaqueType(73, 5),    // a BinaryMarshaler
        StructType(74, "Node", {{"Value", 2}, {"Next", 74}, {"Tags", 70}}),
        SliceType(75, 2),  // []int under another id
        StructType(80, "Cue",
                   {{"Tag", 6},
                    {"Flag", 1},
                    {"Count", 3},
                    {"Volume", 4},
                    {"Blob", 5},
                    {"Note", 6},
                    {"Ratio", 7},
                    {"Tags", 70},
                    {"Grid", 71},
                    {"Meta", 72},
                    {"Stamp", 73},
                    {"Inner", 74},
                    {"Points", 75},
                    {"Code", 2},
                    {"Text", 6},
                    {"X", 2},
                    {"code", 2},      // case matters: skipped
                    {"Unused", 8}}),  // never carried, so allowed
    });
    // Values must follow the order of the field list above, each with a step of 1 since none is
    // skipped. In Inner, the nested Node steps by 3 straight to Tags, passing Value and Next, and
    // each Node needs its own closing zero.
    Body fields;
    fields.Uint(1).Text("storm");                     // Tag
    fields.Uint(1).Uint(1);                           // Flag true
    fields.Uint(1).Uint(1000);                        // Count
    fields.Uint(1).Raw(Hex("FE 40 09"));              // Volume (a float is an unsigned integer)
    // The explicit length keeps the zero byte, at which a plain literal would end.
    fields.Uint(1).Text(std::string("\x00\x01", 2));  // Blob
    fields.Uint(1).Text("ignored");                   // Note
    fields.Uint(1).Uint(0x40).Uint(0xFF);             // Ratio: two floats
    fields.Uint(1).Uint(2).Text("a").Text("b");       // Tags
    fields.Uint(1).Uint(3).Int(1).Int(-2).Int(3);     // Grid
    fields.Uint(1).Uint(2).Text("k").Int(5).Text("l").Int(-6);  // Meta
    fields.Uint(1).Text("opaque bytes");                        // Stamp
    // Inner: Node{Value 7, Next: Node{Tags ["x"]}}
    fields.Uint(1).Uint(1).Int(7).Uint(1).Uint(3).Uint(1).Text("x").Uint(0).Uint(0);
    fields.Uint(1).Uint(2).Int(10).Int(-20);  // Points
    fields.Uint(1).Int(9);                    // Code
    fields.Uint(1).Text("Hello");             // Text
    fields.Uint(1).Int(-3);                   // X
    fields.Uint(1).Int(99);                   // code
    // Ends the record right after "code", which leaves "Unused" absent.
    fields.Uint(0);
    // The positive 80 marks a value of the type described last, so the descriptions have to come
    // before it.
    return Concat({types, Message(Body().Int(80).Raw(fields.bytes))});
}

}  // namespace lumra::test
