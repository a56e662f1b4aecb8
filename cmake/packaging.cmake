# The Debian package, kestrin_<version>_amd64.deb: `cpack -G DEB` in the build folder packs what
# `cmake --install` installs, below /usr. Its dependencies are found by dpkg-shlibdeps from the
# binaries; the only ones named here are what no binary shows.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kestrin developers <kestrin@kestrin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "commissioning and tuning of servo drives over USB")
set(CPACK_PACKAGE_DESCRIPTION
    "Kestrin commissions and tunes servo motor drives attached over USB:
sequence files in its own small language command the drives, record step
traces, measure frequency responses and find the rotor angle offset, and
feed a PID and filter design. It also rewrites drive firmware and sets drive
IDs. The package holds the window (kestrin), the headless front end
(kestrin-cli), the USB device library (libveldrix) and simulated drives
(veldrix-sim).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libveldrix is in this package: its shlibs file lets programs built against it depend on it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The postinst creates the group with groupadd; the postrm removes it with groupdel on purge.
set(CPACK_DEBIAN_PACKAGE_DEPENDS passwd)
# The window speaks Japanese: without a CJK face its texts are empty boxes, without Qt's translations
# its file dialogs and standard buttons speak English.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-ipafont-gothic, qt6-translations-l10n")
# The list of drives is the administrator's to extend (conffiles: an upgrade keeps their changes);
# the library enters the linker cache through dpkg's ldconfig trigger, as the postinst is our own.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/resources/debian/postinst
                                      ${CMAKE_SOURCE_DIR}/resources/debian/postrm
                                      ${CMAKE_SOURCE_DIR}/resources/debian/conffiles
                                      ${CMAKE_SOURCE_DIR}/resources/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
