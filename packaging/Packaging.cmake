# Installation layout and the Debian package (cmake --install, cpack -G DEB).
# Included from the top-level CMakeLists.txt so CPack's files land in the build root.
include(GNUInstallDirs)

set(REELBAY_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

if(TARGET reelbay)
  install(TARGETS reelbay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS reelbay-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${REELBAY_PACKAGING_DIR}/reelbay.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${REELBAY_PACKAGING_DIR}/icons/reelbay.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES ${REELBAY_PACKAGING_DIR}/icons/reelbay-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME reelbay.png)
endforeach()

# --- Debian package ---------------------------------------------------------------------
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "reelbay")
set(CPACK_PACKAGE_VENDOR "Reelbay")
set(CPACK_PACKAGE_CONTACT "Reelbay developers <reelbay@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Play and offload Phantom CineMag takes from a CineStation")
set(CPACK_PACKAGE_DESCRIPTION
    "Reelbay finds a CineStation on a wired Ethernet port, lists the takes on its CineMag with\n\
their data and thumbnails, plays them frame by frame and downloads them as .cine files over\n\
a raw-Ethernet fast path with a TCP fallback. Includes reelbay-cli for scripted offloads.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The package installs where the build was configured to (scripts/package.sh uses /usr), so
# the paths compiled into the binaries (the helpers in libexec) are the installed ones.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkexec runs the administrator helper; setcap (libcap2-bin) gives the capture helper its
# capability at install time; the SVG plugins draw the bundled icons.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec, libcap2-bin, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/reelbay")

# The maintainer scripts name the capture helper by its installed path.
set(REELBAY_NETCAP_PATH "${CMAKE_INSTALL_FULL_LIBEXECDIR}/reelbay/reelbay-netcap")
# What the in-app enabling step (reelbay-admin enable-fast-transfer) may have put outside
# the package: its copy of the helper and the socket-buffer setting.
set(REELBAY_ENABLED_NETCAP_PATH "/usr/local/libexec/reelbay/reelbay-netcap")
set(REELBAY_SYSCTL_FILE "/etc/sysctl.d/60-reelbay.conf")
configure_file(${REELBAY_PACKAGING_DIR}/debian/postinst.in
               ${CMAKE_BINARY_DIR}/packaging/debian/postinst @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
configure_file(${REELBAY_PACKAGING_DIR}/debian/postrm.in
               ${CMAKE_BINARY_DIR}/packaging/debian/postrm @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_BINARY_DIR}/packaging/debian/postinst;${CMAKE_BINARY_DIR}/packaging/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
