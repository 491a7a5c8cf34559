# The man pages and the Debian package. Only the two tools and their man pages are installed:
# the library, the tests, the fuzzers, the benchmarks and the level generator have no install rules.

# Man pages go in gzip-compressed, as Debian ships them; -n leaves out the name and time stamp, so
# the same page always gives the same bytes.
find_program(KAVRO_GZIP gzip REQUIRED)
set(KAVRO_MAN_PAGES)
foreach(page kavroconv.1 kavroinspect.1 kavropack.1)
  set(copy ${CMAKE_BINARY_DIR}/man/${page})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/man/${page} ${copy}
    COMMAND ${KAVRO_GZIP} -9nf ${copy}
    DEPENDS ${CMAKE_SOURCE_DIR}/man/${page}
    COMMENT "Compressing man page ${page}"
    VERBATIM)
  list(APPEND KAVRO_MAN_PAGES ${copy}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${KAVRO_MAN_PAGES})
install(FILES ${KAVRO_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Folders made by the installation are 0755 whatever the umask of the one who installs.
set(KAVRO_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${KAVRO_DIRECTORY_PERMISSIONS})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${KAVRO_DIRECTORY_PERMISSIONS})

# cpack -G DEB in a build folder makes kavroconv_VERSION_ARCH.deb, installing under /usr. Depends
# is worked out by dpkg-shlibdeps from the libraries the binaries link (SDL 1.2, SDL_image 1.2,
# zlib, libpng, the C and C++ runtime).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavroconv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "kavroconv developers")
set(CPACK_PACKAGE_CONTACT "kavroconv developers <kavroconv@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "import V-Wing, Wings and TOU levels into Kavro")
set(CPACK_PACKAGE_DESCRIPTION [[
kavroconv converts levels of the 2D games V-Wing, Wings and TOU into
levels of the game Kavro: a collision map (PCX, BMP or KCMAP), the
artwork of TOU levels and a text level configuration, or, with
--compact, one compact level file that holds them all.

kavroinspect shows what Kavro level files hold (compact level files,
KCMAP collision maps, text level configurations), checks compact level
files for consistency, unpacks their entries and draws their collision
maps.

kavropack packs an edited plain level back into a compact level file.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
