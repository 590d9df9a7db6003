# The installation configuration file beside the programs, as the installation ships it: the
# installed version is the project's; the update addresses are build settings. A build that names
# none points at the reserved .invalid domain, so a check there ends with a network error.
set(PENVORA_VERSION_FILE_URL "" CACHE STRING "URL of the signed update version file")
set(PENVORA_INSTALLER_URL "" CACHE STRING "URL of the installer that an update downloads")

set(penvora_conf_url "${PENVORA_VERSION_FILE_URL}")
if(NOT penvora_conf_url)
    set(penvora_conf_url "https://updates.penvora.invalid/version.xml")
endif()
set(penvora_conf_download_url "${PENVORA_INSTALLER_URL}")
if(NOT penvora_conf_download_url)
    set(penvora_conf_download_url "https://updates.penvora.invalid/Penvora.msi")
endif()
foreach(value penvora_conf_url penvora_conf_download_url)
    string(REPLACE "&" "&amp;" ${value} "${${value}}")
    string(REPLACE "<" "&lt;" ${value} "${${value}}")
endforeach()

set(penvora_conf_staged ${CMAKE_CURRENT_BINARY_DIR}/Penvora.conf)
configure_file(Penvora.conf.in ${penvora_conf_staged} @ONLY)
# Copied at build time, so that a file removed from the output folder comes back with the next build.
add_custom_command(OUTPUT ${PENVORA_OUTPUT_DIR}/Penvora.conf
    COMMAND ${CMAKE_COMMAND} -E copy ${penvora_conf_staged} ${PENVORA_OUTPUT_DIR}/Penvora.conf
    DEPENDS ${penvora_conf_staged}
    COMMENT "Writing Penvora.conf")
add_custom_target(penvora_config ALL DEPENDS ${PENVORA_OUTPUT_DIR}/Penvora.conf)
install(FILES ${PENVORA_OUTPUT_DIR}/Penvora.conf DESTINATION .)
