# Install rules and the Debian package of the bench PC: both programs, the udev
# rule of the USB programmer, a desktop entry with its icon, the Russian README
# and the command-line tool's bash completion. Run-time dependencies come from the programs themselves (shlibdeps).
install(TARGETS tvn2520ver-cli RUNTIME DESTINATION bin)
if(TVN_BUILD_GUI)
  install(TARGETS tvn2520ver RUNTIME DESTINATION bin)
  install(FILES packaging/tvn2520ver.desktop DESTINATION share/applications)
  install(FILES packaging/tvn2520ver.svg DESTINATION share/icons/hicolor/scalable/apps)
endif()
install(FILES udev/99-nimbrella.rules DESTINATION lib/udev/rules.d)
install(FILES packaging/README.ru.md packaging/copyright DESTINATION share/doc/tvn2520ver)

# What Debian asks of every package: a compressed changelog and a manual page
# for each program, the pages made from the programs' own --help at build time
# so they never disagree with it.
find_program(GZIP gzip REQUIRED)
find_program(HELP2MAN help2man)
set(TVN_DOC_DIR ${CMAKE_BINARY_DIR}/packaging)
add_custom_command(
  OUTPUT ${TVN_DOC_DIR}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TVN_DOC_DIR}
  COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${TVN_DOC_DIR}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
set(TVN_PACKAGE_DOCS ${TVN_DOC_DIR}/changelog.gz)
install(FILES ${TVN_DOC_DIR}/changelog.gz DESTINATION share/doc/tvn2520ver)

# The bash completion of the command-line tool, from its own command tree; the
# tests source it from the build tree.
set(TVN_COMPLETION ${CMAKE_BINARY_DIR}/completions/tvn2520ver-cli)
add_custom_command(
  OUTPUT ${TVN_COMPLETION}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/completions
  COMMAND tvn-cli-docs bash-completion ${TVN_COMPLETION}
  DEPENDS tvn-cli-docs
  VERBATIM)
add_custom_target(cli-completion ALL DEPENDS ${TVN_COMPLETION})
install(FILES ${TVN_COMPLETION} DESTINATION share/bash-completion/completions)

# Every command's own help, a section of the tool's manual page.
set(TVN_CLI_MAN_COMMANDS ${TVN_DOC_DIR}/tvn2520ver-cli-commands.h2m)
add_custom_command(
  OUTPUT ${TVN_CLI_MAN_COMMANDS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TVN_DOC_DIR}
  COMMAND tvn-cli-docs man-commands ${TVN_CLI_MAN_COMMANDS}
  DEPENDS tvn-cli-docs
  VERBATIM)

# name: the program target; what: the one line under NAME; further arguments:
# help2man include files.
function(tvn_manual_page name what)
  if(NOT HELP2MAN)
    message(WARNING "help2man not found: no manual page for ${name}")
    return()
  endif()
  set(page ${TVN_DOC_DIR}/${name}.1)
  set(includes "")
  foreach(include ${ARGN})
    list(APPEND includes --include=${include})
  endforeach()
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TVN_DOC_DIR}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${HELP2MAN} --no-info --no-discard-stderr --section=1 --locale=C.UTF-8
            --version-string=${PROJECT_VERSION} --name=${what} ${includes}
            --output=${page} $<TARGET_FILE:${name}>
    COMMAND ${GZIP} -9nf ${page}
    DEPENDS ${name} ${ARGN}
    VERBATIM)
  set(TVN_PACKAGE_DOCS ${TVN_PACKAGE_DOCS} ${page}.gz PARENT_SCOPE)
  install(FILES ${page}.gz DESTINATION share/man/man1)
endfunction()
tvn_manual_page(tvn2520ver-cli "firmware update and ICSP operations of the KRD and TVN modules"
                ${TVN_CLI_MAN_COMMANDS})
if(TVN_BUILD_GUI)
  tvn_manual_page(tvn2520ver "firmware update window of the KRD and TVN modules")
endif()
add_custom_target(package-docs ALL DEPENDS ${TVN_PACKAGE_DOCS})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tvn2520ver)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tvn2520ver maintainers <maintainers@tvn2520ver.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater and ICSP programmer for KRD and TVN modules")
# Debian wraps the long description at 80 columns: lines of at most 79 here.
set(CPACK_PACKAGE_DESCRIPTION
    "Updates the firmware of the KRD (PIC18F252) and TVN (PIC18F2520) modules\n\
through the parallel-port programmer Tarrowgate or the USB programmer\n\
Nimbrella, with a window for the operator and a command-line tool for\n\
production benches.")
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
