#!/usr/bin/env bash
# Drives scripts/install-deps.sh's decision logic without installing anything: a package list with a
# made-up name and a dry run must report that name as missing and get as far as the install command;
# an apt-get that fails must stop the script with its own message and a non-zero exit.
set -uo pipefail
script="$(cd "$(dirname "$0")/.." && pwd)/install-deps.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# bash and coreutils are on every machine that can run this script at all.
fake=morvo-no-such-package-for-install-test
MORVO_DEPS_PACKAGES="bash $fake coreutils" MORVO_DEPS_DRY_RUN=1 bash "$script" >"$work/dry.out" 2>&1
status=$?
cat "$work/dry.out"
check "dry run exits 0" test "$status" -eq 0
check "the made-up package is reported missing, the present ones are not" \
  grep -qx "install-deps: missing 1 of 3 packages: $fake" "$work/dry.out"
check "the script goes on to the install command for exactly the missing package" \
  grep -qE "would run:( sudo)? apt-get install -y -q --no-install-recommends $fake\$" "$work/dry.out"

MORVO_DEPS_PACKAGES="bash coreutils" MORVO_DEPS_DRY_RUN=1 bash "$script" >"$work/present.out" 2>&1
status=$?
check "a list that is all present installs nothing" test "$status" -eq 0
check "and says so" grep -qx "install-deps: all 2 packages present" "$work/present.out"

# A fresh machine: dpkg-query knows none of the packages (it prints nothing and exits 1, as it does
# for unknown names). The full list is reported missing and handed to the install command.
mkdir "$work/fresh"
printf '#!/bin/sh\necho "dpkg-query: no packages found matching $*" >&2\nexit 1\n' >"$work/fresh/dpkg-query"
chmod +x "$work/fresh/dpkg-query"
PATH="$work/fresh:$PATH" MORVO_DEPS_DRY_RUN=1 bash "$script" >"$work/fresh.out" 2>&1
status=$?
check "on a fresh machine the dry run exits 0" test "$status" -eq 0
count=$(grep -oE 'missing ([0-9]+) of \1 packages' "$work/fresh.out" | head -n 1)
check "on a fresh machine every listed package is reported missing" test -n "$count"
check "and all of them go to one install command" grep -qE "would run:( sudo)? apt-get install -y -q --no-install-recommends g\+\+ cmake ninja-build" "$work/fresh.out"

# A real run whose apt-get fails: a stand-in apt-get (and sudo, for a run that is not root) on PATH.
mkdir "$work/bin"
printf '#!/bin/sh\necho "E: stand-in apt-get refuses: $*" >&2\nexit 100\n' >"$work/bin/apt-get"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/apt-get" "$work/bin/sudo"
PATH="$work/bin:$PATH" MORVO_DEPS_PACKAGES="$fake" bash "$script" >"$work/fail.out" 2>&1
status=$?
cat "$work/fail.out"
check "a failing apt-get ends the script with a non-zero exit" test "$status" -ne 0
check "with apt-get's own message" grep -q "E: stand-in apt-get refuses: update" "$work/fail.out"
check "and the script's word on which step failed" grep -q "install-deps: apt-get update failed" "$work/fail.out"
check "nothing claims to be installed" bash -c "! grep -q 'install-deps: installed' '$work/fail.out'"

[ "$failures" -eq 0 ]
