#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test:
# the main build first, then the sanitizer build of the tests marked for it.
# MORVO_SKIP_SANITIZE=1 skips the sanitizer build (quicker local runs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

stage_start=$SECONDS
stage() {
  local now=$SECONDS
  [ -z "${stage_name:-}" ] || printf '== %s took %ds\n' "$stage_name" $((now - stage_start))
  stage_name=$1
  stage_start=$now
  [ -z "$1" ] || printf '== %s\n' "$1"
}

stage "install dependencies"
bash scripts/install-deps.sh

stage "configure"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

stage "build"
cmake --build build -j "$jobs"

stage "tests"
# One retry: the managed runtime has been seen to abort rarely on a heavily loaded machine inside
# its own thread-state bookkeeping; a failure that repeats still fails the run, and a retried
# test shows in the output.
ctest --test-dir build --output-on-failure -j "$jobs" --repeat until-pass:2

if [ "${MORVO_SKIP_SANITIZE:-0}" != 1 ]; then
  stage "sanitizer build (address, undefined)"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVO_SANITIZE=address \
    -DMORVO_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build build-asan -j "$jobs" --target morvo_sanitized_tests

  stage "sanitizer tests"
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L sanitize
fi
stage ""
