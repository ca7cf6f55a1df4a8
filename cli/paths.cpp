/*
 * Cleans path texts and puts the working directory before relative ones. CleanPath splits at
 * slashes, keeps the surviving elements on a stack and joins them again.
 */
#include "cli/paths.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/error.h"

namespace lumra {

std::string CleanPath(std::string_view path) {
    bool rooted = path.starts_with('/');
    std::vector<std::string_view> kept;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view element = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            // Only a real element can be dropped: `a/../../b` becomes `../b`, while `/a/../../b`
            // becomes `/b`.
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!rooted)
                kept.push_back(element);
            continue;  // ".." at the root stays at the root
        }
        kept.push_back(element);
    }
    std::string clean = rooted ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) clean += '/';
        clean += kept[i];
    }
    return clean.empty() ? "." : clean;
}

Result<std::string> AbsolutePath(std::string_view path) {
    if (path.starts_with('/')) return CleanPath(path);
    // With a null buffer getcwd allocates the text itself, so it is released with free.
    std::unique_ptr<char, decltype(&free)> directory(getcwd(nullptr, 0), &free);
    if (!directory) return Failure("getcwd: " + SystemReason(errno));
    // The joined temporary lives until CleanPath returns, which the views kept there rely on.
    return CleanPath(std::string(directory.get()) + "/" + std::string(path));
}

}  // namespace lumra
