#pragma once
// Errors are values with a human-readable text; operations that can fail return Result<T>.

#include <expected>
#include <string>
#include <utility>

namespace lumra {

struct Error {
    std::string text;
};

template <class T = void>
using Result = std::expected<T, Error>;

// Makes the failing side of a Result: `return Failure("no such font");`
inline std::unexpected<Error> Failure(std::string text) {
    return std::unexpected<Error>(Error{std::move(text)});
}

// The system's text for an errno value, starting in lower case ("connection refused").
std::string SystemReason(int error);

}  // namespace lumra

// Evaluates an expression of a std::expected type. On failure, returns its error from the calling
// function (whose result must be an expected that takes that error); otherwise the expression's
// value is the success value, so both `LUMRA_TRY(Send(...));` and
// `Event event = LUMRA_TRY(Decode());` read naturally. A GNU statement expression.
#define LUMRA_TRY(expr)                                                                       \
    ({                                                                                        \
        auto&& lumra_try_result_ = (expr);                                                    \
        if (!lumra_try_result_) return std::unexpected(std::move(lumra_try_result_).error()); \
        *std::move(lumra_try_result_);                                                        \
    })
