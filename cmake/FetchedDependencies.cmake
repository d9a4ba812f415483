# The frameworks that builds without Debian's packages (Apple, Windows, and the kernel tests there)
# fetch, each at one version declared here, with the project's fixes applied the same way as
# scripts/setup.sh applies them to Debian's JUCE.
include(FetchContent)
find_package(Git REQUIRED)

# The Audio Unit ships built with JUCE 8.0.4. Highway is Debian 12's version (libhwy-dev).
set(ZEL_JUCE_REPOSITORY https://github.com/juce-framework/JUCE.git)
set(ZEL_JUCE_TAG 8.0.4)
set(ZEL_HIGHWAY_REPOSITORY https://github.com/google/highway.git)
set(ZEL_HIGHWAY_TAG 1.0.3)
set(ZEL_GOOGLETEST_REPOSITORY https://github.com/google/googletest.git)
set(ZEL_GOOGLETEST_TAG v1.13.0)

# zel_fetch_declare(<name> <repository> <tag> [PATCHES <file>...])
# The patch step puts the checkout back to the fetched commit and applies every patch with git
# apply (line endings aside), stopping the configure with the patch's name when one does not
# apply. The patches' hash is part of the step's command, so a changed patch runs it again.
function(zel_fetch_declare name repository tag)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "PATCHES")
    set(patch_step "")
    if(arg_PATCHES)
        set(hashes "")
        foreach(patch IN LISTS arg_PATCHES)
            file(SHA256 "${patch}" hash)
            string(APPEND hashes "${hash}")
        endforeach()
        string(SHA256 hashes "${hashes}")
        list(JOIN arg_PATCHES "|" patches) # a list would be split into separate arguments
        set(patch_step PATCH_COMMAND "${CMAKE_COMMAND}" "-DGIT=${GIT_EXECUTABLE}" "-DPATCHES=${patches}"
                                     "-DHASH=${hashes}" -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ApplyPatches.cmake")
    endif()
    FetchContent_Declare(${name} GIT_REPOSITORY ${repository} GIT_TAG ${tag} GIT_SHALLOW TRUE
                         UPDATE_DISCONNECTED TRUE ${patch_step})
endfunction()
