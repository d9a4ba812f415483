# Where `cmake --install` puts the plug-ins and the renderer, in two layouts, each installed by its
# own components, so that choosing one never changes the build's configuration:
#   system (components "plugins", "tools"): under the prefix, e.g. /usr/lib/lv2, /usr/lib/vst3,
#     /usr/lib/clap, /usr/bin,
#     /usr/share/man/man1; the Debian package and `make install PREFIX=...`;
#   user ("user-plugins", "user-tools"): under the home folder, ~/.lv2, ~/.vst3, ~/.clap, ~/.local/bin,
#     ~/.local/share/man/man1; `make install`. Left out of a plain `cmake --install` and of the package.
# Packagers may move the system layout's folders with the ZEL_INSTALL_*_DIR settings.
set(ZEL_INSTALL_LV2_DIR "lib/lv2" CACHE STRING "System layout: folder for the LV2 bundle (relative to the prefix)")
set(ZEL_INSTALL_VST3_DIR "lib/vst3" CACHE STRING "System layout: folder for the VST3 bundle")
set(ZEL_INSTALL_CLAP_DIR "lib/clap" CACHE STRING "System layout: folder for the CLAP plug-in")
set(ZEL_INSTALL_BIN_DIR "bin" CACHE STRING "System layout: folder for zel-render")
set(ZEL_INSTALL_MAN_DIR "share/man/man1" CACHE STRING "System layout: folder for zel-render's manual page")

# Debian's tools want documentation compressed with gzip -9n (no name or time stamp).
function(zel_gzip_at_build source output target)
    add_custom_command(OUTPUT "${output}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/packaging"
        COMMAND gzip -9nc "${source}" > "${output}"
        DEPENDS "${source}" VERBATIM)
    add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()

if(ZEL_BUILD_TOOLS)
    set(_manual "${PROJECT_BINARY_DIR}/packaging/zel-render.1.gz")
    zel_gzip_at_build("${ZEL_RENDER_MAN_PAGE}" "${_manual}" zel_render_manual)
endif()

# zel_install_layout(COMPONENT_PREFIX LV2_DIR VST3_DIR CLAP_DIR BIN_DIR MAN_DIR [EXCLUDE_FROM_ALL])
function(zel_install_layout component_prefix lv2_dir vst3_dir clap_dir bin_dir man_dir)
    set(_plugins "${component_prefix}plugins")
    set(_tools "${component_prefix}tools")
    set(_excluded ${ARGN})
    # Each bundle is the folder the framework's plug-in target names as its artefact (a property
    # that holds generator expressions of its own).
    foreach(_format LV2 VST3)
        set(_bundle "$<TARGET_GENEX_EVAL:ZelDizaruror_${_format},$<TARGET_PROPERTY:ZelDizaruror_${_format},JUCE_PLUGIN_ARTEFACT_FILE>>")
        string(TOLOWER ${_format} _dir)
        install(DIRECTORY "${_bundle}" DESTINATION "${${_dir}_dir}" COMPONENT ${_plugins} USE_SOURCE_PERMISSIONS ${_excluded})
    endforeach()
    set(_installed "${lv2_dir}/${ZEL_PRODUCT_NAME}.lv2" "${vst3_dir}/${ZEL_PRODUCT_NAME}.vst3")
    # The CLAP plug-in is one file: a plug-in, not a library the system's loader should know of.
    if(TARGET ZelDizaruror_CLAP)
        install(PROGRAMS "$<TARGET_FILE:ZelDizaruror_CLAP>" DESTINATION "${clap_dir}" COMPONENT ${_plugins} ${_excluded})
        list(APPEND _installed "${clap_dir}/${ZEL_PRODUCT_NAME}.clap")
    endif()
    # The plug-ins are copied as files and folders, so their binaries are stripped here when the
    # install strips (cmake --install --strip, and the package).
    foreach(_bundle IN LISTS _installed)
        install(CODE "
            if(CMAKE_INSTALL_DO_STRIP)
                set(_path \"${_bundle}\")
                if(NOT IS_ABSOLUTE \"\${_path}\")
                    set(_path \"\${CMAKE_INSTALL_PREFIX}/\${_path}\")
                endif()
                set(_binaries \"\$ENV{DESTDIR}\${_path}\") # a plug-in that is one file
                if(IS_DIRECTORY \"\${_binaries}\")            # a bundle: the binaries in it
                    file(GLOB_RECURSE _binaries \"\${_binaries}/*.so\")
                endif()
                foreach(_binary IN LISTS _binaries)
                    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${_binary}\" COMMAND_ERROR_IS_FATAL ANY)
                endforeach()
            endif()" COMPONENT ${_plugins} ${_excluded})
    endforeach()
    if(ZEL_BUILD_TOOLS)
        install(TARGETS zel-render RUNTIME DESTINATION "${bin_dir}" COMPONENT ${_tools} ${_excluded})
        install(FILES "${_manual}" DESTINATION "${man_dir}" COMPONENT ${_tools} ${_excluded})
    endif()
endfunction()

zel_install_layout("" "${ZEL_INSTALL_LV2_DIR}" "${ZEL_INSTALL_VST3_DIR}" "${ZEL_INSTALL_CLAP_DIR}" "${ZEL_INSTALL_BIN_DIR}"
                   "${ZEL_INSTALL_MAN_DIR}")
zel_install_layout("user-" .lv2 .vst3 .clap .local/bin .local/share/man/man1 EXCLUDE_FROM_ALL)

# The Debian package: everything under /usr, dependencies read off the binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "zel-dizaruror")
set(CPACK_PACKAGE_VENDOR "${ZEL_COMPANY_NAME}")
set(CPACK_PACKAGE_CONTACT "ZEL <support@zel.audio>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "transient shaper audio plug-in (LV2, VST3) and offline renderer")
set(CPACK_PACKAGE_DESCRIPTION "ZEL DIZARUROR follows the audio with a fast and a slow envelope and
turns their ratio into one gain for all channels: turn Attack up to make hits
punchier or down to soften them, turn Sustain up to bring out room and decay or
down to dry the sound up. The gain stays within plus or minus 12 dB.

This package holds the LV2 and VST3 plug-ins, with five factory presets, and
zel-render, which runs audio files through the same processor offline.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The editor loads the X11 libraries at run time, so the binaries do not name them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# Debian wants a copyright file and a compressed changelog with every package; only the package
# carries them (make install names its components and leaves this one out). The changelog's
# version is the project's.
configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog.in" "${PROJECT_BINARY_DIR}/packaging/changelog" @ONLY)
set(_changelog "${PROJECT_BINARY_DIR}/packaging/changelog.gz")
zel_gzip_at_build("${PROJECT_BINARY_DIR}/packaging/changelog" "${_changelog}" zel_package_changelog)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${_changelog}"
        DESTINATION "share/doc/${CPACK_PACKAGE_NAME}" COMPONENT package-documents)
