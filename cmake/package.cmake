# Install rules and the Debian package of the bench PC: both programs, the udev
# rule of the USB programmer, a desktop entry with its icon and the Russian
# README. Run-time dependencies come from the programs themselves (shlibdeps).
install(TARGETS tvn2520ver-cli RUNTIME DESTINATION bin)
if(TVN_BUILD_GUI)
  install(TARGETS tvn2520ver RUNTIME DESTINATION bin)
  install(FILES packaging/tvn2520ver.desktop DESTINATION share/applications)
  install(FILES packaging/tvn2520ver.svg DESTINATION share/icons/hicolor/scalable/apps)
endif()
install(FILES udev/99-nimbrella.rules DESTINATION lib/udev/rules.d)
install(FILES packaging/README.ru.md DESTINATION share/doc/tvn2520ver)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tvn2520ver)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tvn2520ver bench support <tvn2520ver@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware updater and ICSP programmer for the KRD and TVN modules")
set(CPACK_PACKAGE_DESCRIPTION
    "Updates the firmware of the KRD (PIC18F252) and TVN (PIC18F2520) modules through\nthe parallel-port programmer Tarrowgate or the USB programmer Nimbrella, with\na window for the operator and a command-line tool for production benches.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The bench PC needs no debugging symbols.
set(CPACK_STRIP_FILES ON)
# The window needs a Qt platform plugin; the xcb one is what a bench PC has.
if(TVN_BUILD_GUI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev")
include(CPack)
