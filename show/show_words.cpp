#include "show/show_words.h"

#include <charconv>

#include "base/words.h"
#include "show/show.h"

namespace lumra {

std::optional<Result<std::vector<std::string>>> TakeShowWords(Show& show,
                                                              std::span<const std::string> words) {
    if (words.empty()) return std::nullopt;
    const std::string& verb = words[0];
    if (verb == "go") {
        if (words.size() != 1) return Failure("go takes no other words");
        Result<Show::Taken> taken = show.Go();
        if (!taken) return std::unexpected(taken.error());
        if (taken->What.Broken()) return Failure(taken->What.Error);
        return SplitWords(taken->What.Line);
    }
    if (verb == "back") {
        if (words.size() != 1) return Failure("back takes no other words");
        show.Back();
        return std::vector<std::string>();
    }
    if (verb == "standby") {
        size_t index = 0;
        const std::string* number = words.size() == 2 ? &words[1] : nullptr;
        auto [end, error] =
            number ? std::from_chars(number->data(), number->data() + number->size(), index)
                   : std::from_chars_result{nullptr, std::errc::invalid_argument};
        if (!number || error != std::errc() || end != number->data() + number->size())
            return Failure("standby takes one cue number, from 0");
        LUMRA_TRY(show.Standby(index));
        return std::vector<std::string>();
    }
    return std::nullopt;
}

}  // namespace lumra
