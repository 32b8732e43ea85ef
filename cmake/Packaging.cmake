# What an installation holds, and the Linux package built from it (a .deb
# through CPack). scripts/package renders the icons and the changelog into
# <build>/package before running cpack. The Windows installer is NSIS
# (packaging/windows/zevrun.nsi), also built by scripts/package.
if(WIN32)
  return()
endif()

include(GNUInstallDirs)
install(TARGETS zevrun RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The desktop window's module, found by the executable at ../lib/zevrun/.
if(TARGET zevrun_desktop)
  install(TARGETS zevrun_desktop LIBRARY DESTINATION "lib/zevrun")
endif()
install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux/zevrun.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(DIRECTORY "${CMAKE_BINARY_DIR}/package/icons/" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons" OPTIONAL)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux/copyright" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/zevrun")
install(FILES "${CMAKE_BINARY_DIR}/package/changelog.gz" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/zevrun" OPTIONAL)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "zevrun")
set(CPACK_PACKAGE_VERSION "${ZEVRUN_VERSION}")
set(CPACK_PACKAGE_VENDOR "Zevrun")
set(CPACK_PACKAGE_CONTACT "Zevrun developers <developers@zevrun.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "next-track suggestions for DJs")
set(CPACK_PACKAGE_DESCRIPTION
  "Zevrun is a small always-on-top companion for DJs. It follows the track\nplaying in the DJ software and asks a hosted language model which tracks\nto play next, with BPM, key, energy and a short reason for each.")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
# The libraries come from the binaries themselves (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The page's fonts are not linked, and libcurl and libpulse are opened at run
# time (platform/shared_library_linux.h), so those three are named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2, libcurl4, libpulse0")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "zevrun")
set(CPACK_SET_DESTDIR OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
include(CPack)
