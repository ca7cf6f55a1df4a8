# What a release build is stamped with: the commit it is built from, and that commit's time.
# Included by scripts that run while building and packaging (cli/stamps.cmake,
# asset/embed.cmake, the CPack project file), so a new commit reaches them without configuring.

# The time to stamp, in Unix seconds: SOURCE_DATE_EPOCH when set (the reproducible-builds
# convention), else the committer time of HEAD in source_dir.
function(lumra_source_date source_dir out)
    if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
        set(epoch "$ENV{SOURCE_DATE_EPOCH}")
        if(NOT epoch MATCHES "^[0-9]+$")
            message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: ${epoch}")
        endif()
    else()
        execute_process(COMMAND git -C "${source_dir}" log -1 --format=%ct HEAD
                        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                        ERROR_VARIABLE error RESULT_VARIABLE failed)
        if(failed OR NOT epoch MATCHES "^[0-9]+$")
            message(FATAL_ERROR "A release build takes its date from the commit, but "
                    "${source_dir} is not a git checkout (${error}): set SOURCE_DATE_EPOCH")
        endif()
    endif()
    set(${out} "${epoch}" PARENT_SCOPE)
endfunction()

# The full revision of HEAD in source_dir, 40 lower-case hexadecimal digits.
function(lumra_source_revision source_dir out)
    execute_process(COMMAND git -C "${source_dir}" rev-parse HEAD
                    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_VARIABLE error RESULT_VARIABLE failed)
    if(failed OR NOT revision MATCHES "^[0-9a-f]+$")
        message(FATAL_ERROR "A release build is stamped with the commit, but ${source_dir} is "
                "not a git checkout (${error}): set -DLUMRA_BUILD_REVISION=<40 hex digits>")
    endif()
    set(${out} "${revision}" PARENT_SCOPE)
endfunction()

# Unix seconds as "2017-12-29 08:53:01 UTC".
function(lumra_format_date epoch out)
    # string(TIMESTAMP) formats the time SOURCE_DATE_EPOCH names when it is set.
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
    string(TIMESTAMP text "%Y-%m-%d %H:%M:%S UTC" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()
