/*
 * Builds event streams by hand, so that the tests' expected bytes do not come from the encoder
 * they check. Body appends numbers and texts and returns itself for chaining, Message puts the
 * length in front, and the type functions combine the two into type descriptions. In records, a
 * field is preceded by its distance from the previous field number, counted from -1, and 0 ends
 * the record. Golden and Hex read bytes from annotated text files.
 */
#include "stream_bytes.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumra::test {

// Values below 128 are one byte. Larger ones are written high byte first after a count byte that
// holds 256 minus the number of bytes: 300 is 01 2C, so it becomes FE 01 2C.
Body& Body::Uint(uint64_t value) {
    if (value < 0x80) {
        bytes.push_back(static_cast<uint8_t>(value));
        return *this;
    }
    Bytes digits;
    for (; value != 0; value >>= 8) digits.insert(digits.begin(), static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(256 - digits.size()));
    return Raw(digits);
}

// Moves the sign into the lowest bit, so small negative numbers stay short: 5 becomes 10 and -5
// becomes 9. Working on unsigned bits also covers the most negative value, which has no positive
// counterpart.
Body& Body::Int(int64_t value) {
    uint64_t bits = static_cast<uint64_t>(value);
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

// The length counts the body without itself, so a body of three bytes starts with 03.
Bytes Message(const Body& body) {
    return Body().Uint(body.bytes.size()).Raw(body.bytes).bytes;
}

Bytes Hex(std::string_view text) {
    Bytes bytes;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line.substr(0, line.find('#')));
        for (std::string word; words >> word;) {
            // std::stoul would also take "FF8" or a single digit, so the size is checked first.
            if (word.size() != 2) throw std::invalid_argument("not a hex pair: " + word);
            bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
        }
    }
    return bytes;
}

Bytes Golden(std::string_view file) {
    std::ifstream in(std::string(LUMRA_EVENT_GOLDEN_DIR) + "/" + std::string(file));
    // Some test tables call this while static variables are initialized; a throw there ends the
    // program before any test runs.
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

// This is the order in which the encoder sends the two descriptions, ahead of the first value.
Bytes EventTypes() {
    return Concat({Golden("event_type.hex"), Golden("int_list_type.hex")});
}

namespace {

// The CommonType record of a description, as field 0 of the alternative's record.
Body& common(Body& body, std::string_view name, int64_t id) {
    // The first 1 enters field 0 of the alternative. Inside it come the name and the id, each with
    // distance 1, and the 0 closes the inner record.
    return body.Uint(1).Uint(1).Text(name).Uint(1).Int(id).Uint(0);
}

}  // namespace

// A negative id marks a description: for 65, Int(-65) gives FF 81. The 3 leads from -1 to field 2,
// the alternative for records. The two zeros at the end close that alternative and the record
// around it.
Bytes StructType(int64_t id, std::string_view name, const std::vector<FieldSpec>& fields) {
    Body body;
    body.Int(-id).Uint(3);
    common(body, name, id).Uint(1).Uint(fields.size());
    for (const FieldSpec& field : fields) {
        if (!field.name.empty())
            body.Uint(1).Text(field.name).Uint(1).Int(field.id).Uint(0);
        else
            body.Uint(2).Int(field.id).Uint(0);  // a nameless field: Name left out
    }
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

// `alternative` counts from 0, hence the added 1. The description has the common part and nothing
// else.
Bytes OpaqueType(int64_t id, int alternative) {
    Body body;
    body.Int(-id).Uint(static_cast<uint64_t>(alternative) + 1);
    common(body, "Opaque", id).Uint(0).Uint(0);
    return Message(body);
}

}  // namespace lumra::test
