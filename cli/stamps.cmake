# Writes stamps.cpp from stamps.cpp.in. Included when configuring a development build, where the
# stamps are the LUMRA_* cache values as they are; run on every build of a release build
# (LUMRA_RELEASE), where each stamp left at its default comes from the source instead:
#
#   cmake -DCONFIG=<stamps-config.cmake> -P stamps.cmake
#
# CONFIG sets LUMRA_RELEASE, LUMRA_SOURCE_DIR, LUMRA_PROJECT_VERSION, TEMPLATE, OUTPUT and the
# six stamp values LUMRA_BUILT_FOR ... LUMRA_RELEASE_NAME. The output is only rewritten when its
# text changes, so a release build recompiles one file after a new commit and nothing otherwise.

if(DEFINED CONFIG)
    include("${CONFIG}")
endif()

if(LUMRA_RELEASE)
    include("${LUMRA_SOURCE_DIR}/packaging/source-date.cmake")
    # The defaults of cli/CMakeLists.txt; a value set on the command line is kept.
    if(LUMRA_BUILD_VERSION STREQUAL "unreleased")
        set(LUMRA_BUILD_VERSION "${LUMRA_PROJECT_VERSION}")
    endif()
    if(LUMRA_BUILD_DATE STREQUAL "2017-12-29 08:53:01 UTC")
        lumra_source_date("${LUMRA_SOURCE_DIR}" epoch)
        lumra_format_date("${epoch}" LUMRA_BUILD_DATE)
    endif()
    if(LUMRA_BUILD_REVISION STREQUAL "d045e64b7c2a91f3e8d6c5b4a3f2e1d0c9b8a7f6")
        lumra_source_revision("${LUMRA_SOURCE_DIR}" LUMRA_BUILD_REVISION)
    endif()
    if(LUMRA_RELEASE_NAME STREQUAL "lumra-linux-unreleased-d045e64")
        string(SUBSTRING "${LUMRA_BUILD_REVISION}" 0 7 short)
        set(LUMRA_RELEASE_NAME "lumra-${LUMRA_BUILD_PLATFORM}-${LUMRA_BUILD_VERSION}-${short}")
    endif()
endif()

foreach(stamp BUILT_FOR BUILD_VERSION BUILD_DATE BUILD_PLATFORM BUILD_REVISION RELEASE_NAME)
    # As C string literals.
    string(REPLACE "\\" "\\\\" LUMRA_STAMP_${stamp} "${LUMRA_${stamp}}")
    string(REPLACE "\"" "\\\"" LUMRA_STAMP_${stamp} "${LUMRA_STAMP_${stamp}}")
    string(REPLACE "\n" "\\n" LUMRA_STAMP_${stamp} "${LUMRA_STAMP_${stamp}}")
endforeach()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
