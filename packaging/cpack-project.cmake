# Read by cpack before it makes the package (CPACK_PROJECT_CONFIG_FILE, written by
# packaging/CMakeLists.txt with LUMRA_RELEASE, LUMRA_SOURCE_DIR, LUMRA_WORK_DIR and
# LUMRA_BINARIES set).

# A package says what it is: a development build would install a lumra whose -v says
# "unreleased" and whose revision is no commit.
if(NOT LUMRA_RELEASE)
    message(FATAL_ERROR "This is a development build (LUMRA_RELEASE is OFF): package a release "
                        "build instead, e.g. cmake --preset release && cmake --build --preset "
                        "release && (cd build-release && cpack)")
endif()

# The same commit gives the same package: every time in it is the commit's (the DEB generator
# takes its file and member times from SOURCE_DATE_EPOCH), unless the caller fixed one.
include("${LUMRA_SOURCE_DIR}/packaging/source-date.cmake")
lumra_source_date("${LUMRA_SOURCE_DIR}" lumra_epoch)
set(ENV{SOURCE_DATE_EPOCH} "${lumra_epoch}")

# Runtime dependencies, read off the binaries. dpkg-shlibdeps wants a debian/control beside it.
file(MAKE_DIRECTORY "${LUMRA_WORK_DIR}/debian")
file(WRITE "${LUMRA_WORK_DIR}/debian/control" "")
set(lumra_shlibdeps_args "")
foreach(binary IN LISTS LUMRA_BINARIES)
    list(APPEND lumra_shlibdeps_args "-e${binary}")
endforeach()
# The module's references to the executable's own symbols are no missing library: no warnings.
execute_process(COMMAND dpkg-shlibdeps -O --warnings=0 ${lumra_shlibdeps_args}
                WORKING_DIRECTORY "${LUMRA_WORK_DIR}"
                OUTPUT_VARIABLE lumra_shlibdeps OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_VARIABLE lumra_shlibdeps_error RESULT_VARIABLE lumra_shlibdeps_failed)
if(lumra_shlibdeps_failed OR NOT lumra_shlibdeps MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "dpkg-shlibdeps failed: ${lumra_shlibdeps_error}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
