# The framework's patch step, run in a freshly fetched source tree on every platform:
#   cmake -DGIT=<git> -DSERIES=<folder>/series -DCOMMIT=<sha> -DFINGERPRINT=<id> -P ApplyPatches.cmake
# Refuses an empty series, a series naming a missing file, and a patch file the series leaves out,
# so the framework is never built with part of its fixes. A git checkout must be the pinned
# commit. The series goes in as one `git apply` input, which changes nothing unless all of it applies;
# a marker file records the fingerprint, so a repeated step leaves the tree as it is.
cmake_minimum_required(VERSION 3.22)
set(tree "${CMAKE_CURRENT_SOURCE_DIR}") # the working directory: the fetched tree
set(marker "${tree}/.zel-patches-applied")

if(EXISTS "${marker}")
    file(READ "${marker}" applied)
    if(applied STREQUAL FINGERPRINT)
        message(STATUS "framework patches ${FINGERPRINT} already applied")
        return()
    endif()
    message(FATAL_ERROR "${tree} carries other patches (${applied}); delete it to fetch it again")
endif()

get_filename_component(folder "${SERIES}" DIRECTORY)
if(NOT EXISTS "${SERIES}")
    message(FATAL_ERROR "no patch series at ${SERIES}")
endif()
file(STRINGS "${SERIES}" lines)
set(patches "")
foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
        continue()
    endif()
    if(NOT EXISTS "${folder}/${line}")
        message(FATAL_ERROR "${SERIES} names ${line}, which is not in ${folder}")
    endif()
    list(APPEND patches "${folder}/${line}")
endforeach()
if(NOT patches)
    message(FATAL_ERROR "${SERIES} names no patch: the framework would be built without its fixes")
endif()
file(GLOB present "${folder}/*.patch")
foreach(patch IN LISTS present)
    if(NOT patch IN_LIST patches)
        message(FATAL_ERROR "${patch} is not named in ${SERIES}")
    endif()
endforeach()

if(EXISTS "${tree}/.git")
    execute_process(COMMAND "${GIT}" rev-parse HEAD WORKING_DIRECTORY "${tree}"
                    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT head STREQUAL COMMIT)
        message(FATAL_ERROR "the fetched framework is at '${head}', not the pinned commit ${COMMIT}")
    endif()
endif()

# Our patch files keep the framework's line endings (CRLF); a checkout may have converted them.
# The ceiling keeps git from taking an enclosing repository (a build folder inside a clone) as
# the tree the patches' paths are relative to.
# git apply is all-or-nothing for one input, not across several files: the series goes in as one.
set(combined "${tree}/.zel-patch-series")
file(WRITE "${combined}" "")
foreach(patch IN LISTS patches)
    file(READ "${patch}" text)
    file(APPEND "${combined}" "${text}\n")
endforeach()
get_filename_component(above "${tree}" DIRECTORY)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "GIT_CEILING_DIRECTORIES=${above}"
                        "${GIT}" apply --ignore-whitespace --verbose "${combined}"
                WORKING_DIRECTORY "${tree}" RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
file(REMOVE "${combined}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the patch series does not apply to this framework tree (nothing was changed):\n${output}${error}")
endif()
file(WRITE "${marker}" "${FINGERPRINT}")
foreach(patch IN LISTS patches)
    get_filename_component(name "${patch}" NAME)
    message(STATUS "applied ${name}")
endforeach()
