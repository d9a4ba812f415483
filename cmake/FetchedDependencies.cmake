# The frameworks the project builds on, each pinned once here, and how they are fetched: from their
# upstream repositories online, or from a folder of pinned source archives offline
# (ZEL_DEPENDENCY_ARCHIVES, a CMake or environment variable, by default ../shared/third-party beside
# the clone when that exists: `git archive` of the same commits, with their SHA-256 checked). Used by
# the project on every platform, and in script mode by cmake/FetchFramework.cmake, which
# scripts/setup.sh runs to build the framework once per machine.
# Each pin ZEL_<NAME>_*: REPOSITORY, REF (the tag or commit fetched online), ARCHIVE and SHA256.
include(FetchContent)

# JUCE: the framework version every platform ships, with the project's fixes (scripts/juce-patches).
set(ZEL_JUCE_VERSION 8.0.4)
set(ZEL_JUCE_REPOSITORY https://github.com/juce-framework/JUCE.git)
set(ZEL_JUCE_REF ${ZEL_JUCE_VERSION})
set(ZEL_JUCE_COMMIT 51d11a2be6d5c97ccf12b4e5e827006e19f0555a) # what a checkout of the tag must be
set(ZEL_JUCE_ARCHIVE JUCE-${ZEL_JUCE_VERSION}.tar.gz)
set(ZEL_JUCE_SHA256 e0f52243f794a1b490cbe1a7fae2f29d220b3d93bdc43a413ff9e54bdf239495)
set(ZEL_JUCE_PATCHES "${CMAKE_CURRENT_LIST_DIR}/../scripts/juce-patches")

# The CLAP format: the CLAP extensions for JUCE processors (a CLAP client around the same
# processor), with the CLAP headers and helpers they take as submodules (these two pins are
# exactly those submodules' commits), and clap-info, a command-line CLAP host the tests load the
# plug-in with, with its JSON library (its own submodule).
set(ZEL_CLAP_JUCE_EXTENSIONS_REPOSITORY https://github.com/free-audio/clap-juce-extensions.git)
set(ZEL_CLAP_JUCE_EXTENSIONS_REF 51a9359)
set(ZEL_CLAP_JUCE_EXTENSIONS_ARCHIVE clap-juce-extensions-51a9359.tar.gz)
set(ZEL_CLAP_JUCE_EXTENSIONS_SHA256 9a27adae8297abfb3348414afa67bac04218a654fc50e570fd809c113e0e0d8b)
set(ZEL_CLAP_REPOSITORY https://github.com/free-audio/clap.git)
set(ZEL_CLAP_REF 1.2.7)
set(ZEL_CLAP_ARCHIVE clap-1.2.7.tar.gz)
set(ZEL_CLAP_SHA256 5345c02e859c93bce0a74e12d3b8f819147547aab1b1ed0c9ec59b5c2d826a85)
set(ZEL_CLAP_HELPERS_REPOSITORY https://github.com/free-audio/clap-helpers.git)
set(ZEL_CLAP_HELPERS_REF a61bcdf0ecc2c8db1e80bfe8bf9cb7e8d9fd2bbc)
set(ZEL_CLAP_HELPERS_ARCHIVE clap-helpers-a61bcdf.tar.gz)
set(ZEL_CLAP_HELPERS_SHA256 26c48a5c4a3dcfc899144138449932b44fe065c69643858f8a01c4580c080c15)
set(ZEL_CLAP_INFO_REPOSITORY https://github.com/free-audio/clap-info.git)
set(ZEL_CLAP_INFO_REF v1.2.2)
set(ZEL_CLAP_INFO_ARCHIVE clap-info-1.2.2.tar.gz)
set(ZEL_CLAP_INFO_SHA256 d08a767c505d855cebb51751188f2e6352fe5397226a63b6c83a70482de68fba)
set(ZEL_JSONCPP_REPOSITORY https://github.com/open-source-parsers/jsoncpp.git)
set(ZEL_JSONCPP_REF 42e892d96e47b1f6e29844cc705e148ec4856448)
set(ZEL_JSONCPP_ARCHIVE jsoncpp-42e892d.tar.gz)
set(ZEL_JSONCPP_SHA256 f2073fdf8ede8ea0cafdab411ae9c34a53ca12aec2a4d2e493f2227c58c08e50)

# Debian 12 packages these two; Apple and Windows builds fetch them (online only).
set(ZEL_HIGHWAY_REPOSITORY https://github.com/google/highway.git)
set(ZEL_HIGHWAY_REF 1.0.3)
set(ZEL_GOOGLETEST_REPOSITORY https://github.com/google/googletest.git)
set(ZEL_GOOGLETEST_REF v1.13.0)

# Offline machines of ours keep the archives in ../shared/third-party beside the clone.
if(NOT DEFINED ZEL_DEPENDENCY_ARCHIVES)
    set(ZEL_DEPENDENCY_ARCHIVES "$ENV{ZEL_DEPENDENCY_ARCHIVES}")
endif()
get_filename_component(_zel_shared_archives "${CMAKE_CURRENT_LIST_DIR}/../../shared/third-party" ABSOLUTE)
if(NOT ZEL_DEPENDENCY_ARCHIVES AND IS_DIRECTORY "${_zel_shared_archives}")
    set(ZEL_DEPENDENCY_ARCHIVES "${_zel_shared_archives}")
endif()
find_program(ZEL_GIT git REQUIRED)

# zel_dependency_source(<out> <repository> <tag> [ARCHIVE <file> SHA256 <hash>])
# Sets <out> to FetchContent's source arguments: the archive when one is named and
# ZEL_DEPENDENCY_ARCHIVES is set, otherwise a clone of the tag or commit.
function(zel_dependency_source out repository tag)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "ARCHIVE;SHA256" "")
    if(ZEL_DEPENDENCY_ARCHIVES AND arg_ARCHIVE)
        set(archive "${ZEL_DEPENDENCY_ARCHIVES}/${arg_ARCHIVE}")
        if(NOT EXISTS "${archive}")
            message(FATAL_ERROR "ZEL_DEPENDENCY_ARCHIVES is ${ZEL_DEPENDENCY_ARCHIVES}, which has no ${arg_ARCHIVE}")
        endif()
        set(${out} URL "${archive}" URL_HASH SHA256=${arg_SHA256} DOWNLOAD_EXTRACT_TIMESTAMP TRUE PARENT_SCOPE)
    elseif(tag MATCHES "^[0-9a-f]+$")
        # A commit, not a tag: a shallow clone cannot reach it.
        set(${out} GIT_REPOSITORY ${repository} GIT_TAG ${tag} PARENT_SCOPE)
    else()
        set(${out} GIT_REPOSITORY ${repository} GIT_TAG ${tag} GIT_SHALLOW TRUE PARENT_SCOPE)
    endif()
endfunction()

# zel_patched_source(<out> <NAME> <folder> <series> [COMMIT <sha>])
# Sets <out> to FetchContent's arguments for the dependency pinned as ZEL_<NAME>_* with a patch
# series applied: its source, a source folder under <folder> named for the pin and the patches (a
# changed patch fetches a fresh tree), and the patch step, which checks the commit of a checkout
# against <sha> when given and applies the series once.
function(zel_patched_source out NAME folder series)
    cmake_parse_arguments(PARSE_ARGV 4 arg "" "COMMIT" "")
    zel_dependency_source(source ${ZEL_${NAME}_REPOSITORY} ${ZEL_${NAME}_REF}
                          ARCHIVE ${ZEL_${NAME}_ARCHIVE} SHA256 ${ZEL_${NAME}_SHA256})
    get_filename_component(patches "${series}" DIRECTORY)
    set(fingerprint "${ZEL_${NAME}_REF}${ZEL_${NAME}_SHA256}")
    file(GLOB patch_files "${series}" "${patches}/*.patch")
    foreach(file IN LISTS patch_files)
        file(SHA256 "${file}" hash)
        string(APPEND fingerprint "${hash}")
    endforeach()
    string(SHA256 fingerprint "${fingerprint}")
    string(SUBSTRING "${fingerprint}" 0 12 fingerprint)
    string(TOLOWER ${NAME} name)
    string(REPLACE "_" "-" name ${name})
    set(${out} ${source}
        SOURCE_DIR "${folder}/${name}-${fingerprint}"
        PATCH_COMMAND "${CMAKE_COMMAND}" "-DGIT=${ZEL_GIT}" "-DSERIES=${series}" "-DCOMMIT=${arg_COMMIT}"
                      "-DFINGERPRINT=${fingerprint}" -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ApplyPatches.cmake"
        PARENT_SCOPE)
endfunction()

# zel_juce_source(<out> <folder>): the framework with the project's patches, as zel_patched_source
# gives it, at its pinned version (its tag, online) and commit.
function(zel_juce_source out folder)
    zel_patched_source(source JUCE "${folder}" "${ZEL_JUCE_PATCHES}/series" COMMIT ${ZEL_JUCE_COMMIT})
    set(${out} ${source} PARENT_SCOPE)
endfunction()

# zel_populate(<NAME> [SOURCE_DIR <folder>] [PATCHES <series>])
# Fetches the dependency pinned as ZEL_<NAME>_* now, at configure time: into <folder> if given, or
# with a patch series applied (zel_patched_source); sets <name>_SOURCE_DIR (lower case). Submodules
# come from their own pins: a clone brings them, an archive does not.
function(zel_populate NAME)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE_DIR;PATCHES" "")
    string(TOLOWER ${NAME} name)
    if(arg_PATCHES)
        zel_patched_source(source ${NAME} "${FETCHCONTENT_BASE_DIR}" "${arg_PATCHES}")
    else()
        zel_dependency_source(source ${ZEL_${NAME}_REPOSITORY} ${ZEL_${NAME}_REF}
                              ARCHIVE ${ZEL_${NAME}_ARCHIVE} SHA256 ${ZEL_${NAME}_SHA256})
        if(arg_SOURCE_DIR)
            list(APPEND source SOURCE_DIR "${arg_SOURCE_DIR}")
        endif()
    endif()
    FetchContent_Declare(${name} ${source})
    FetchContent_GetProperties(${name})
    if(NOT ${name}_POPULATED)
        FetchContent_Populate(${name})
    endif()
    set(${name}_SOURCE_DIR "${${name}_SOURCE_DIR}" PARENT_SCOPE)
endfunction()
