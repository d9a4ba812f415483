# The frameworks the project builds on, each pinned once here, and how they are fetched: from their
# upstream repositories online, or from a folder of pinned source archives offline
# (ZEL_DEPENDENCY_ARCHIVES, a CMake or environment variable, by default ../shared/third-party beside
# the clone when that exists: `git archive` of the same commits, with their SHA-256 checked). Used by the project on every platform, and in script mode by
# cmake/FetchFramework.cmake, which scripts/setup.sh runs to build the framework once per machine.
include(FetchContent)

# JUCE: the framework version every platform ships, with the project's fixes (scripts/juce-patches).
set(ZEL_JUCE_VERSION 8.0.4)
set(ZEL_JUCE_REPOSITORY https://github.com/juce-framework/JUCE.git)
set(ZEL_JUCE_COMMIT 51d11a2be6d5c97ccf12b4e5e827006e19f0555a)
set(ZEL_JUCE_ARCHIVE JUCE-${ZEL_JUCE_VERSION}.tar.gz)
set(ZEL_JUCE_SHA256 e0f52243f794a1b490cbe1a7fae2f29d220b3d93bdc43a413ff9e54bdf239495)
set(ZEL_JUCE_PATCHES "${CMAKE_CURRENT_LIST_DIR}/../scripts/juce-patches")

# Debian 12 packages these two; Apple and Windows builds fetch them (online only).
set(ZEL_HIGHWAY_REPOSITORY https://github.com/google/highway.git)
set(ZEL_HIGHWAY_TAG 1.0.3)
set(ZEL_GOOGLETEST_REPOSITORY https://github.com/google/googletest.git)
set(ZEL_GOOGLETEST_TAG v1.13.0)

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
# ZEL_DEPENDENCY_ARCHIVES is set, otherwise a shallow clone of the tag.
function(zel_dependency_source out repository tag)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "ARCHIVE;SHA256" "")
    if(ZEL_DEPENDENCY_ARCHIVES AND arg_ARCHIVE)
        set(archive "${ZEL_DEPENDENCY_ARCHIVES}/${arg_ARCHIVE}")
        if(NOT EXISTS "${archive}")
            message(FATAL_ERROR "ZEL_DEPENDENCY_ARCHIVES is ${ZEL_DEPENDENCY_ARCHIVES}, which has no ${arg_ARCHIVE}")
        endif()
        set(${out} URL "${archive}" URL_HASH SHA256=${arg_SHA256} DOWNLOAD_EXTRACT_TIMESTAMP TRUE PARENT_SCOPE)
    else()
        set(${out} GIT_REPOSITORY ${repository} GIT_TAG ${tag} GIT_SHALLOW TRUE PARENT_SCOPE)
    endif()
endfunction()

# zel_juce_source(<out> <folder>)
# Sets <out> to FetchContent's arguments for the patched framework: its source, a source folder
# under <folder> named for the pin and the patches (a changed patch fetches a fresh tree), and the
# patch step, which checks the pinned commit and applies the series once.
function(zel_juce_source out folder)
    zel_dependency_source(source ${ZEL_JUCE_REPOSITORY} ${ZEL_JUCE_VERSION}
                          ARCHIVE ${ZEL_JUCE_ARCHIVE} SHA256 ${ZEL_JUCE_SHA256})
    set(fingerprint "${ZEL_JUCE_COMMIT}")
    file(GLOB patch_files "${ZEL_JUCE_PATCHES}/series" "${ZEL_JUCE_PATCHES}/*.patch")
    foreach(file IN LISTS patch_files)
        file(SHA256 "${file}" hash)
        string(APPEND fingerprint "${hash}")
    endforeach()
    string(SHA256 fingerprint "${fingerprint}")
    string(SUBSTRING "${fingerprint}" 0 12 fingerprint)
    set(${out} ${source}
        SOURCE_DIR "${folder}/juce-${ZEL_JUCE_VERSION}-${fingerprint}"
        PATCH_COMMAND "${CMAKE_COMMAND}" "-DGIT=${ZEL_GIT}" "-DSERIES=${ZEL_JUCE_PATCHES}/series"
                      "-DCOMMIT=${ZEL_JUCE_COMMIT}" "-DFINGERPRINT=${fingerprint}"
                      -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ApplyPatches.cmake"
        PARENT_SCOPE)
endfunction()
