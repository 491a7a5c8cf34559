# The man pages, the other installed files and the Debian package. Only the tools, their man pages
# and bash completions, and the package's copyright, changelog and lintian overrides are installed:
# the library, the tests, the fuzzers, the benchmarks and the level generator have no install rules.

# Man pages go in gzip-compressed, as Debian ships them; -n leaves out the name and time stamp, so
# the same page always gives the same bytes.
find_program(KAVRO_GZIP gzip REQUIRED)
set(KAVRO_MAN_PAGES)
foreach(page kavroconv.1 kavroinspect.1 kavropack.1)
  set(copy ${CMAKE_BINARY_DIR}/man/${page})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/${page} ${copy}
    COMMAND ${KAVRO_GZIP} -9nf ${copy}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
    COMMENT "Compressing man page ${page}"
    VERBATIM)
  list(APPEND KAVRO_MAN_PAGES ${copy}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${KAVRO_MAN_PAGES})
install(FILES ${KAVRO_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The changelog, in Debian's changelog format, goes in compressed the same way. The package is
# native (its version has no Debian revision), so Debian names it changelog.gz.
set(KAVRO_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog)
add_custom_command(OUTPUT ${KAVRO_CHANGELOG}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog ${KAVRO_CHANGELOG}
  COMMAND ${KAVRO_GZIP} -9nf ${KAVRO_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${KAVRO_CHANGELOG}.gz)
set(KAVRO_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kavroconv)
# copyright: the MIT licence of LICENSE, in Debian's machine-readable copyright format.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${KAVRO_CHANGELOG}.gz
        DESTINATION ${KAVRO_DOC_DIR})
# The JSON Schema of kavroinspect --json, for scripts that validate its reports.
install(FILES ${PROJECT_SOURCE_DIR}/docs/kavroinspect-report.schema.json DESTINATION ${KAVRO_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/completions/kavroconv ${PROJECT_SOURCE_DIR}/completions/kavroinspect
              ${PROJECT_SOURCE_DIR}/completions/kavropack
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
# Each override is explained in the file itself.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME kavroconv)

# A stripping installation (cmake --install --strip, and cpack, see CPACK_STRIP_FILES) also drops
# the .comment and .note sections as Debian's own packaging does (dh_strip): the compiler's
# version strings, which no program reads.
install(CODE "set(KAVRO_STRIP \"${CMAKE_STRIP}\")
  set(KAVRO_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(KAVRO_STRIPPED_TOOLS \"${KAVRO_INSTALLED_TOOLS}\")")
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(tool IN LISTS KAVRO_STRIPPED_TOOLS)
      execute_process(COMMAND "${KAVRO_STRIP}" --remove-section=.comment --remove-section=.note
                              "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KAVRO_BINDIR}/${tool}"
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "stripping ${tool} failed")
      endif()
    endforeach()
  endif()
]])

# Folders made by the installation are 0755 whatever the umask of the one who installs.
set(KAVRO_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${KAVRO_DIRECTORY_PERMISSIONS})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${KAVRO_DIRECTORY_PERMISSIONS})

# cpack -G DEB in a build folder makes kavroconv_VERSION_ARCH.deb, installing under /usr. Depends
# is worked out by dpkg-shlibdeps from the libraries the binaries link (zlib, libpng, libjpeg, the
# C and C++ runtime), with SDL 1.2 and SDL_image 1.2, which the tools load when they first need
# them, named here (the versions of their packages' shlibs files).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavroconv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "kavroconv developers")
# The same maintainer signs the entries of packaging/changelog.
set(CPACK_PACKAGE_CONTACT "kavroconv developers <kavroconv-devel@lists.kavro.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert V-Wing, Wings and TOU levels to Kavro and inspect them")
set(CPACK_PACKAGE_DESCRIPTION [[
kavroconv converts levels of the 2D games V-Wing, Wings and TOU into
levels of the game Kavro: a collision map (PCX, BMP or KCMAP), the
artwork of TOU levels and a text level configuration, or, with
--compact, one compact level file that holds them all.

kavroinspect lists what Kavro level files hold (compact level files,
KCMAP collision maps, text level configurations), checks compact level
files for consistency, unpacks their entries and draws their collision
maps.

kavropack packs an edited plain level back into a compact level file.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl1.2debian (>= 1.2.15+dfsg2), libsdl-image1.2 (>= 1.2.12)")

# Reproducible: the same source gives the same .deb, whenever and wherever it is built. cpack
# dates every member of the package SOURCE_DATE_EPOCH when that is set; when it is not, the
# package takes the date of the latest changelog entry, as Debian's own tools do, through the
# script below, which cpack runs before it packs. No path of the build ends up in the optimised
# tools (tests/package/reproducible_test.sh builds them in two places and compares).
find_program(KAVRO_PARSECHANGELOG dpkg-parsechangelog)
set(KAVRO_CHANGELOG_EPOCH "")
if(KAVRO_PARSECHANGELOG)
  execute_process(COMMAND ${KAVRO_PARSECHANGELOG} -l ${PROJECT_SOURCE_DIR}/packaging/changelog -S Timestamp
                  OUTPUT_VARIABLE KAVRO_CHANGELOG_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-parsechangelog cannot read packaging/changelog")
  endif()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
set(KAVRO_CPACK_SCRIPT ${CMAKE_BINARY_DIR}/packaging/cpack_project.cmake)
file(WRITE ${KAVRO_CPACK_SCRIPT}
  "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT \"${KAVRO_CHANGELOG_EPOCH}\" STREQUAL \"\")\n"
  "  set(ENV{SOURCE_DATE_EPOCH} ${KAVRO_CHANGELOG_EPOCH})\n"
  "endif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${KAVRO_CPACK_SCRIPT})
include(CPack)
