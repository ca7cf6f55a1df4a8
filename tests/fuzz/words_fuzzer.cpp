// libFuzzer target for the readers of cues given as words: the OSC packet reader and the
// shell-like splitter of text lines. The first byte chooses the reader; any input must end in
// words or an error, within the limits they promise.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "intake/osc.h"
#include "intake/words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::span<const uint8_t> rest(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        lumra::Result<std::vector<lumra::OscMessage>> messages = lumra::ReadOscPacket(rest);
        if (messages) {
            for (const lumra::OscMessage& message : *messages)
                if (message.Words.size() > lumra::kMaxWords) std::abort();
        }
    } else {
        std::string_view line(reinterpret_cast<const char*>(rest.data()), rest.size());
        lumra::Result<std::vector<std::string>> words = lumra::SplitWords(line);
        if (words) {
            size_t bytes = 0;
            for (const std::string& word : *words) bytes += word.size();
            // Quotes and escapes only ever take bytes away.
            if (words->size() > lumra::kMaxWords || bytes > line.size()) std::abort();
        }
    }
    return 0;
}
