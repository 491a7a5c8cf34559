# Hardening of the optimised builds (Release and RelWithDebInfo), the flags Debian builds its own
# packages with: -O2, the strong stack protector, stack clash protection, fortified libc calls,
# control-flow protection (x86 CET; Debian 12's C start files carry no CET note, so the linked
# programs end up without it there), position-independent executables and read-only relocations
# with immediate binding. They apply to every program of the build, the tools as well as the tests,
# fuzzers, benchmarks and the level generator, so the tests exercise the code as it ships.
#
# _FORTIFY_SOURCE is left out of sanitizer and fuzzing builds: its checked libc wrappers go past
# the interceptors of AddressSanitizer, which then misses the accesses it exists to catch.
# tests/package/hardening_test.sh checks the result in the tools.
include(CheckCXXCompilerFlag)

set(KAVRO_OPTIMISED $<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>>)
set(KAVRO_HARDENING_COMPILE -O2 -fstack-protector-strong)
# Not every compiler and target knows these two (-fcf-protection is x86 only).
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "KAVRO_HAS${flag}" var)
  check_cxx_compiler_flag(${flag} ${var})
  if(${var})
    list(APPEND KAVRO_HARDENING_COMPILE ${flag})
  endif()
endforeach()
if(NOT KAVRO_SANITIZE AND NOT KAVRO_FUZZ)
  # -U first: some toolchains predefine another level, and redefining it warns.
  list(APPEND KAVRO_HARDENING_COMPILE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
endif()
# The -O2 comes after CMake's -O3 of Release on the command line, and the last -O counts.
add_compile_options("$<${KAVRO_OPTIMISED}:${KAVRO_HARDENING_COMPILE}>")
add_link_options("$<${KAVRO_OPTIMISED}:-Wl,-z,relro,-z,now>")

# -fPIE for the code of the executables (-fPIC for the static library, which they link), -pie
# for linking them.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
