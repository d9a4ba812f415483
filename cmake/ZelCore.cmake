# The framework-free part of the plug-in: the signal path's arithmetic and the saved-state
# pre-check, and the tests that need nothing else. The plug-in build and the arm64 cross build
# (tests/kernel) both take them from here. Expects HWY_INCLUDE_DIR (Highway, used header-only).

set(ZEL_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/..")

# The envelope update's order of operations is part of the sound: no fused multiply-add.
if(MSVC AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(ZEL_NO_FMA_CONTRACTION /clang:-ffp-contract=off)
elseif(MSVC)
    set(ZEL_NO_FMA_CONTRACTION /fp:precise)
else()
    set(ZEL_NO_FMA_CONTRACTION -ffp-contract=off)
endif()

add_library(zel_core STATIC
    ${ZEL_SOURCE_DIR}/source/TransientKernel.cpp
    ${ZEL_SOURCE_DIR}/source/TransientKernelSimd.cpp
    ${ZEL_SOURCE_DIR}/source/TransientKernelDispatch.cpp
    ${ZEL_SOURCE_DIR}/source/StateBlobCheck.cpp)
target_include_directories(zel_core PUBLIC ${ZEL_SOURCE_DIR}/source)
# The largest saved-state block the plug-in accepts (StateBlobCheck.h); the LV2 client refuses a
# state text that could hold more before it decodes it.
set(ZEL_MAX_STATE_SIZE 1048576)
target_compile_definitions(zel_core PUBLIC ZEL_MAX_STATE_SIZE=${ZEL_MAX_STATE_SIZE})
target_include_directories(zel_core SYSTEM PRIVATE ${HWY_INCLUDE_DIR})
# The envelope update's order of operations is part of the sound: never fuse it into FMAs.
target_compile_options(zel_core PRIVATE ${ZEL_NO_FMA_CONTRACTION})
set_target_properties(zel_core PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The kernel's own tests: GoogleTest's main, no framework. `gtest_main_target` is GoogleTest's
# main library as the including build knows it.
function(zel_add_kernel_tests gtest_main_target)
    add_executable(ZelKernelTests
        ${ZEL_SOURCE_DIR}/tests/dsp/TransientKernelTests.cpp
        ${ZEL_SOURCE_DIR}/tests/dsp/KernelEquivalenceTests.cpp)
    target_link_libraries(ZelKernelTests PRIVATE zel_core ${gtest_main_target})
    # The tests call the header's inline envelope update, whose rounding must match the kernel's
    # (arm64 has fused multiply-add in its baseline).
    target_compile_options(ZelKernelTests PRIVATE ${ZEL_NO_FMA_CONTRACTION})

    # Only the instruction sets the kernel's dispatch can offer are compiled into it. The baseline
    # is SCALAR or EMU128, by compiler. Needs an nm that demangles (not clang-cl's toolset).
    if(CMAKE_OSX_ARCHITECTURES)
        set(_arch "${CMAKE_OSX_ARCHITECTURES}")
    else()
        set(_arch "${CMAKE_SYSTEM_PROCESSOR}")
    endif()
    if(_arch MATCHES "^(x86_64|AMD64|amd64)$")
        set(_offered "AVX3;AVX2;SSE4;SCALAR|EMU128")
    elseif(_arch MATCHES "^(aarch64|arm64|ARM64)$")
        set(_offered "NEON")
    endif()
    if(_offered AND CMAKE_NM AND NOT MSVC)
        add_test(NAME kernel.compiled_only_for_offered_targets
            COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:zel_core> "-DEXPECTED=${_offered}"
                    -P ${ZEL_SOURCE_DIR}/tests/dsp/CheckKernelTargets.cmake)
    endif()
endfunction()
