# The installed layout and the Debian package.
#   bin/Quorvix                      the program
#   lib/quorvix/                     App, the sharing library and the engine they share
#   share/quorvix/                   resources: install_helper.sh with the kestro it installs,
#                                    locale tables, certificates
#   share/applications, share/icons/hicolor, share/metainfo   desktop integration
# The program finds lib/quorvix and share/quorvix from its own folder, so an
# installed Quorvix needs no environment variable.
set(QUORVIX_INSTALL_LIBDIR lib/quorvix)
set(QUORVIX_INSTALL_DATADIR share/quorvix)
set(QUORVIX_APP_ID net.quorvix.Quorvix)

# The libraries find each other beside themselves; the programs load them by path.
# The build tree uses the same paths: CMake would otherwise pad the build path
# with an empty entry, to make room for the installed one, and the loader reads
# an empty entry as the current folder (a library planted there would be loaded).
set_target_properties(App QuorvixShare quorvix_engine PROPERTIES INSTALL_RPATH "$ORIGIN")
# The program finds the engine where it finds the other libraries: beside itself
# in a build tree, in lib/quorvix when installed.
set_target_properties(Quorvix PROPERTIES INSTALL_RPATH "$ORIGIN:$ORIGIN/../lib/quorvix")
set_target_properties(kestro PROPERTIES INSTALL_RPATH "")
set_target_properties(App QuorvixShare quorvix_engine Quorvix kestro PROPERTIES BUILD_WITH_INSTALL_RPATH ON)

install(TARGETS Quorvix RUNTIME DESTINATION bin)
install(TARGETS App quorvix_engine LIBRARY DESTINATION ${QUORVIX_INSTALL_LIBDIR} NAMELINK_SKIP)
install(TARGETS QuorvixShare LIBRARY DESTINATION ${QUORVIX_INSTALL_LIBDIR})
install(TARGETS kestro RUNTIME DESTINATION ${QUORVIX_INSTALL_DATADIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/helper/install_helper.sh DESTINATION ${QUORVIX_INSTALL_DATADIR})
get_property(_quorvix_locales GLOBAL PROPERTY QUORVIX_LOCALE_FILES)
install(FILES ${_quorvix_locales} DESTINATION ${QUORVIX_INSTALL_DATADIR}/locales)
install(FILES ${CMAKE_SOURCE_DIR}/assets/res/isrgrootx1.pem DESTINATION ${QUORVIX_INSTALL_DATADIR}/certs)

install(FILES ${CMAKE_SOURCE_DIR}/packaging/${QUORVIX_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${QUORVIX_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/assets/icons/Icon-mac-128.png
        DESTINATION share/icons/hicolor/128x128/apps RENAME ${QUORVIX_APP_ID}.png)

# The update service downloads "Quorvix_<uname -m>.deb": the package keeps that name.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quorvix)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop proxy client")
set(CPACK_PACKAGE_DESCRIPTION "Quorvix connects through a proxy server, with rules by application, website and port, a local SOCKS and HTTP proxy with a PAC script, latency tests and a network toolbox.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.quorvix.net")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME Quorvix_${CMAKE_SYSTEM_PROCESSOR}.deb)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorvix developers <support@quorvix.net>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Libraries come from the built binaries (dpkg-shlibdeps); what they cannot show is
# named here: Qt's platform plug-ins, /usr/bin/file for the helper check, pkexec
# for the helper install, xdg-open for links and downloaded updates, and the
# libraries loaded on first use (libcrypto of libssl3, libzip4).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, file, pkexec, xdg-utils, libssl3, libzip4")
include(CPack)
