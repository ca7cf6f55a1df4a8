#pragma once
// Texts fixed when the executable is built (the LUMRA_BUILT_FOR ... LUMRA_RELEASE_NAME cache
// variables; a release build takes the version and the commit from the source instead). Only the
// small generated stamps.cpp holds them, so changing one rebuilds little.

#include <string_view>

namespace lumra::stamps {

extern const std::string_view builtFor;
extern const std::string_view buildVersion;
extern const std::string_view buildDate;
extern const std::string_view buildPlatform;
extern const std::string_view buildRevision;  // 40 lower-case hexadecimal digits
extern const std::string_view releaseName;

}  // namespace lumra::stamps
