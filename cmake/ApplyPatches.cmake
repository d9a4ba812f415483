# A fetched framework's patch step (FetchedDependencies.cmake), run in its checkout:
#   cmake -DGIT=<git> -DPATCHES=<patch>|<patch>... -P ApplyPatches.cmake
# Starts from the fetched commit, so that running again (a patch changed) applies each patch once.
cmake_minimum_required(VERSION 3.22)
execute_process(COMMAND "${GIT}" checkout -- . RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot reset the checkout in ${CMAKE_CURRENT_BINARY_DIR}:\n${error}")
endif()
string(REPLACE "|" ";" PATCHES "${PATCHES}")
foreach(patch IN LISTS PATCHES)
    # Our patch files keep the line endings of Debian's JUCE sources (CRLF); a checkout may differ.
    execute_process(COMMAND "${GIT}" apply --ignore-whitespace --verbose "${patch}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${patch} does not apply to this version of the framework:\n${output}${error}")
    endif()
    get_filename_component(patch_name "${patch}" NAME)
    message(STATUS "applied ${patch_name}")
endforeach()
