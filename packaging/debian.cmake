# The Debian package's own files: the copyright in the machine-readable form with the licence's
# text, the changelog, the man pages compressed (man reads them as they are, gzip -n keeps the
# build reproducible), the template unit, the logrotate file and the example rotor settings.
# Included from the top level, after the man pages are configured and before CPack.

set(KESTUVAN_PACKAGING_DIR ${CMAKE_CURRENT_BINARY_DIR}/packaging)

# The licence's text after its title and copyright line, as a DEP-5 continuation: each line
# indented by one blank, an empty line written as " .".
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^[^\n]*\n\nCopyright[^\n]*\n\n" "" licence "${licence}")
string(STRIP "${licence}" licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
set(KESTUVAN_LICENSE_TEXT " ${licence}")
configure_file(packaging/copyright.in ${KESTUVAN_PACKAGING_DIR}/copyright @ONLY)
configure_file(packaging/changelog.in ${KESTUVAN_PACKAGING_DIR}/changelog.Debian @ONLY)

find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed ${KESTUVAN_PACKAGING_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${compressed}
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${KESTUVAN_PACKAGING_DIR}/changelog.Debian > ${compressed}
  DEPENDS ${KESTUVAN_PACKAGING_DIR}/changelog.Debian VERBATIM)
set(pages_compressed)
foreach(page IN LISTS KESTUVAN_MAN_PAGES)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1)
  add_custom_command(OUTPUT ${source}.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${source} > ${source}.gz
    DEPENDS ${source} VERBATIM)
  list(APPEND pages_compressed ${source}.gz)
endforeach()
add_custom_target(kestuvan-packaging-files ALL DEPENDS ${compressed} ${pages_compressed})

install(FILES ${pages_compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KESTUVAN_PACKAGING_DIR}/copyright ${compressed}
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/service.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES packaging/rotor.conf DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# systemd also reads units under /usr/local/lib/systemd/system, so both installs work.
install(FILES packaging/kestuvan@.service DESTINATION lib/systemd/system)
# logrotate reads only /etc/logrotate.d; the package marks the file a conffile.
install(FILES packaging/kestuvan.logrotate DESTINATION /etc/logrotate.d RENAME kestuvan)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/conffiles)
install(FILES packaging/kestuvan.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME kestuvan)
install(FILES docs/kestuvan-plot-two-days.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
