# The test that the installed tools are hardened (see cmake/hardening.cmake), in the builds that
# are hardened in full: optimised, and without sanitizers or fuzzing instrumentation.
if(KAVRO_TESTS AND NOT KAVRO_SANITIZE AND NOT KAVRO_FUZZ
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  set(KAVRO_HARDENED_FILES)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(KAVRO_HARDENED_FILES --without-fortify)  # see tests/package/hardening_test.sh
  endif()
  foreach(tool ${KAVRO_INSTALLED_TOOLS})
    list(APPEND KAVRO_HARDENED_FILES $<TARGET_FILE:${tool}>)
  endforeach()
  add_test(NAME tools_are_hardened
           COMMAND ${PROJECT_SOURCE_DIR}/tests/package/hardening_test.sh ${KAVRO_HARDENED_FILES})
endif()
