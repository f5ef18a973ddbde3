# The Debian package: `make package` (cpack -G DEB in the build folder) gives
# rl4093-loader_<version>_amd64.deb. The programs are installed by app/CMakeLists.txt; this file
# installs what they need beside them and describes the package. Paths are under the prefix:
# /usr in the package, where an installed loader finds its notices in /usr/share/rl4093-loader
# (the share folder beside its bin folder) and keeps each user's files in the user's data folder.

set(rl_packaging ${CMAKE_SOURCE_DIR}/packaging)
set(rl_share_dir share/rl4093-loader)

# The installation notices the build lays out beside the programs, under the names the Help
# button looks for.
foreach(notice IN ITEMS "A lire avant installation.pdf" "RL 409x- Reading before install.pdf"
                        "Vor der Installation lesen.pdf")
  install(FILES "${CMAKE_BINARY_DIR}/bin/${notice}" DESTINATION ${rl_share_dir})
endforeach()

# The loader in the applications menu, with its icon.
install(FILES ${rl_packaging}/linux/rl4093-loader.desktop DESTINATION share/applications)
install(FILES ${rl_packaging}/linux/rl4093-loader.svg DESTINATION share/icons/hicolor/scalable/apps)

# The instrument's converter: access for the person at the desk, ModemManager kept away, a 1 ms
# latency timer and a stable /dev/rl4093-<serial> link.
install(FILES ${rl_packaging}/linux/60-rl4093.rules DESTINATION lib/udev/rules.d)

install(FILES ${rl_packaging}/debian/copyright DESTINATION share/doc/rl4093-loader)

# Manual pages, compressed as Debian keeps them (-n: no name or date inside, the same bytes every
# build).
find_program(RL_GZIP gzip REQUIRED)
set(rl_manpages)
foreach(page rl4093-loader rl4093-tool rl4093-sim rl4093-demo)
  set(source ${rl_packaging}/linux/man/${page}.1)
  set(packed ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(
    OUTPUT ${packed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "'${RL_GZIP}' -9n -c '${source}' > '${packed}'"
    DEPENDS ${source}
    COMMENT "Compressing the manual page ${page}.1"
    VERBATIM)
  list(APPEND rl_manpages ${packed})
endforeach()
add_custom_target(rl_manpages ALL DEPENDS ${rl_manpages})
install(FILES ${rl_manpages} DESTINATION share/man/man1)

# cpack installs what the build made and builds nothing itself: `make package` builds first, and
# the package test runs cpack on a build that is already there.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rl4093-loader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "RL4093 loader developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware loader of the R.L 4093 installation controller")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "firmware loader of the R.L 4093 installation controller\n"
    "Updates the firmware of an R.L 4093 over its USB cable: its bootloader when it is too old,\n"
    "its application and data partitions and its co-processor's firmware, with a window that\n"
    "guides the technician. With the loader come its service tool (rl4093-tool), a simulated\n"
    "instrument (rl4093-sim), a demo against it (rl4093-demo), the installation notices in\n"
    "French, English and German, and a udev rule that makes the instrument's port ready for\n"
    "the person at the desk.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # rl4093-loader_6.20_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies follow from the libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Help and the service report open in the desktop's PDF viewer through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${rl_packaging}/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package carries stripped programs; the build folder keeps them whole for crash reports.
set(CPACK_STRIP_FILES ON)
include(CPack)
