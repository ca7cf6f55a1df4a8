/*
 * Splits a line into words much as a shell does, in one pass over its bytes. Bare, quoted and
 * escaped pieces that touch build up one word, which a blank or the line's end closes through
 * `finish`. A failure returns at once, without the words found so far.
 */
#include "base/words.h"

namespace lumra {

Result<std::vector<std::string>> SplitWords(std::string_view line, std::string_view* comment) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;  // a word has started, even if it is still empty ('' or "")
    auto finish = [&]() -> Result<void> {
        if (!inWord) return {};
        // Checked before the push: exactly kMaxWords words pass, and one more fails.
        if (words.size() == kMaxWords)
            return Failure("more than " + std::to_string(kMaxWords) + " words");
        words.push_back(std::move(word));
        word.clear();
        inWord = false;
        return {};
    };

    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        switch (c) {
            case ' ':
            case '\t':
                LUMRA_TRY(finish());
                break;
            case '#':
                if (!inWord) {  // a comment runs to the end of the line
                    // A view into `line`, valid only while its bytes are; without a comment,
                    // `*comment` is left untouched.
                    if (comment) *comment = line.substr(i + 1);
                    return words;
                }
                word += c;
                break;
            case '\\':
                if (i + 1 == line.size()) return Failure("a backslash ends the line");
                word += line[++i];
                inWord = true;
                break;
            case '\'': {
                size_t close = line.find('\'', i + 1);
                if (close == std::string_view::npos) return Failure("unterminated single quote");
                word.append(line.substr(i + 1, close - i - 1));
                inWord = true;
                // Stops on the closing quote, which the loop's ++i steps past: 'a b'c gives the
                // one word "a bc".
                i = close;
                break;
            }
            case '"': {
                inWord = true;
                for (++i;; ++i) {
                    if (i == line.size()) return Failure("unterminated double quote");
                    char d = line[i];
                    if (d == '"') break;
                    // Before any other character the backslash stays as text: "a\n" gives a, a
                    // backslash and n.
                    if (d == '\\' && i + 1 < line.size() &&
                        std::string_view("$`\"\\").find(line[i + 1]) != std::string_view::npos)
                        d = line[++i];
                    word += d;
                }
                break;
            }
            default:
                word += c;
                inWord = true;
                break;
        }
    }
    LUMRA_TRY(finish());
    return words;
}

}  // namespace lumra
