# Fetches the pinned framework and applies the project's patches, as the project's own configure
# does on Apple and Windows; scripts/setup.sh builds and installs the result once per machine.
#   cmake [-DZEL_DEPENDENCY_ARCHIVES=<folder>] -DWORK=<folder> -P cmake/FetchFramework.cmake
# prints the patched source folder's path as its last line.
cmake_minimum_required(VERSION 3.22)
include("${CMAKE_CURRENT_LIST_DIR}/FetchedDependencies.cmake")
if(NOT WORK)
    message(FATAL_ERROR "usage: cmake -DWORK=<folder> -P FetchFramework.cmake")
endif()
zel_juce_source(juce_source "${WORK}")
FetchContent_Populate(juce QUIET ${juce_source} SUBBUILD_DIR "${WORK}/subbuild" BINARY_DIR "${WORK}/unused")
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${juce_SOURCE_DIR}") # to standard output
