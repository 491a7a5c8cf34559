#!/usr/bin/env bash
# Checks with hardening-check (devscripts) that each program given is built hardened: a
# position-independent executable, with the stack protector, fortified libc calls, read-only
# relocations and immediate binding.
# Usage: hardening_test.sh [--without-fortify] PROGRAM...
# --without-fortify leaves out the fortification check, for builds with clang: glibc's headers
# fortify the printf family for clang only in C, not in C++, and the other libc calls of these
# programs have sizes not known at compile time, so clang leaves every one of them unchecked.
#
# hardening-check exits 0 on "unknown" too, so each answer is read: every one must be "yes", but
# for fortification a program that calls none of the libc functions that have checked variants is
# as fortified as it can be ("unknown, no protectable libc functions used").
# Control-flow protection is not asked for: Debian 12's C start files (Scrt1.o, crti.o, crtn.o)
# carry no CET note, so no program linked there gets one, whatever it is compiled with.
set -euo pipefail

fail() {
  echo "hardening_test: $*" >&2
  exit 1
}

fortify=yes
skip=()  # hardening-check's options for the checks left out
if [ "${1:-}" = --without-fortify ]; then
  fortify=
  skip=(--nofortify)
  shift
  echo "hardening_test: fortification not checked (clang build)"
fi
[ $# -ge 1 ] || fail "usage: $0 [--without-fortify] PROGRAM..."
command -v hardening-check >/dev/null 2>&1 ||
  fail "hardening-check not found (devscripts; scripts/install_deps.sh --test installs it)"

for program in "$@"; do
  [ -x "$program" ] || fail "$program is not an executable file"
  status=0
  report=$(hardening-check --nocfprotection "${skip[@]}" "$program" 2>&1) || status=$?
  echo "$report"
  [ "$status" -eq 0 ] || fail "hardening-check finds $program unhardened (exit status $status)"
  # The answer given for one feature, e.g. "yes" or "unknown, no symbols found".
  answer() { sed -n "s/^ $1: //p" <<<"$report"; }
  for feature in "Position Independent Executable" "Stack protected" "Read-only relocations" \
                 "Immediate binding"; do
    got=$(answer "$feature")
    [ "$got" = yes ] || fail "$program: $feature: '$got', not yes"
  done
  got=$(answer "Fortify Source functions")
  [ -n "$fortify" ] || continue
  case "$got" in
    yes | "yes (some protected functions found)") ;;
    "unknown, no protectable libc functions used")
      echo "hardening_test: $program calls no libc function that has a fortified variant" ;;
    *) fail "$program: Fortify Source functions: '$got'" ;;
  esac
done
echo "hardening_test: $# programs hardened"
