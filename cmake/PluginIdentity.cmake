# The plug-in's identity, in one place. Hosts write the manufacturer and plug-in codes into saved
# projects and compare them when a project is reopened: once released they must never change.
set(ZEL_COMPANY_NAME "ZEL")
set(ZEL_PRODUCT_NAME "ZEL DIZARUROR")
set(ZEL_MANUFACTURER_CODE "Zelu")
set(ZEL_PLUGIN_CODE "Dzr1")
set(ZEL_AU_EXPORT_PREFIX "ZUV_AZIZARIDE")
set(ZEL_BUNDLE_ID "audio.zel.dizaruror")
set(ZEL_LV2_URI "urn:zel:dizaruror")
set(ZEL_CLAP_ID "audio.zel.dizaruror")

# The same, for scripts and CI steps outside CMake: KEY=value lines (the form GitHub's $GITHUB_ENV takes).
# With the framework version the plug-ins are built with and the CLAP host that checks the CLAP
# build (cmake/FetchedDependencies.cmake).
file(WRITE "${PROJECT_BINARY_DIR}/identity.env"
     "ZEL_PRODUCT_NAME=${ZEL_PRODUCT_NAME}\nZEL_MANUFACTURER_CODE=${ZEL_MANUFACTURER_CODE}\nZEL_PLUGIN_CODE=${ZEL_PLUGIN_CODE}\n"
     "ZEL_JUCE_VERSION=${ZEL_JUCE_VERSION}\nZEL_VERSION=${PROJECT_VERSION}\nZEL_CLAP_ID=${ZEL_CLAP_ID}\n"
     "ZEL_CLAP_INFO_REPOSITORY=${ZEL_CLAP_INFO_REPOSITORY}\nZEL_CLAP_INFO_REF=${ZEL_CLAP_INFO_REF}\n")
