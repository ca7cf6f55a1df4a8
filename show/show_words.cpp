/*
 * Turns the words `go`, `back` and `standby N` into moves of the show, and keeps the newest record
 * parsed ahead. The outer optional tells whether the words were the show's at all, the Result
 * inside it whether they succeeded.
 */
#include "show/show_words.h"

#include <charconv>

#include "base/words.h"
#include "show/show.h"

namespace lumra {

void ParsedAhead::Keep(std::string line, Event record) {
    kept.WithLocked([&](auto& newest) { newest.emplace(std::move(line), std::move(record)); });
}

std::optional<Event> ParsedAhead::For(const std::string& line) const {
    return kept.WithLocked([&](const auto& newest) -> std::optional<Event> {
        // Compared by the whole line, so a record kept for a cue that has since been edited is not
        // used.
        if (!newest || newest->first != line) return std::nullopt;
        return newest->second;
    });
}

std::optional<Result<ShowCue>> TakeShowWords(Show& show, std::span<const std::string> words,
                                             const ParsedAhead* ahead) {
    if (words.empty()) return std::nullopt;
    const std::string& verb = words[0];
    if (verb == "go") {
        if (words.size() != 1) return Failure("go takes no other words");
        Result<Show::Taken> taken = show.Go();
        if (!taken) return std::unexpected(taken.error());
        const Cue& cue = taken->What;
        // Go() has already moved standby on, so the next `go` takes the following cue.
        if (cue.Broken()) return Failure(cue.Error);
        // With a kept record the words stay empty; without one the line is split for the caller to
        // parse.
        if (std::optional<Event> parsed = ahead ? ahead->For(cue.Line) : std::nullopt)
            return ShowCue{.Words = {}, .Parsed = std::move(parsed)};
        return ShowCue{.Words = LUMRA_TRY(SplitWords(cue.Line)), .Parsed = {}};
    }
    if (verb == "back") {
        if (words.size() != 1) return Failure("back takes no other words");
        show.Back();
        return ShowCue{};
    }
    if (verb == "standby") {
        size_t index = 0;
        const std::string* number = words.size() == 2 ? &words[1] : nullptr;
        // A missing number is made to look like a failed parse, so one check below refuses both.
        auto [end, error] =
            number ? std::from_chars(number->data(), number->data() + number->size(), index)
                   : std::from_chars_result{nullptr, std::errc::invalid_argument};
        // The end must be reached too: "3x" parses as 3 but stops early, and "-1" fails since the
        // index is unsigned.
        if (!number || error != std::errc() || end != number->data() + number->size())
            return Failure("standby takes one cue number, from 0");
        LUMRA_TRY(show.Standby(index));
        return ShowCue{};
    }
    return std::nullopt;
}

}  // namespace lumra
