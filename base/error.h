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

}  // namespace lumra

// Evaluates a Result<void> expression and returns its error from the calling function.
#define LUMRA_TRY(expr)                                              \
    do {                                                             \
        if (auto lumra_try_result_ = (expr); !lumra_try_result_)     \
            return std::unexpected(std::move(lumra_try_result_).error()); \
    } while (0)
