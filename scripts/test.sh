#!/usr/bin/env bash
# Installs the dependencies, builds everything but the benchmarks and runs every test:
# the main build first, then the sanitizer build of the tests marked for it.
# MORVO_SKIP_SANITIZE=1 skips the sanitizer build (quicker local runs).
# Then the thread-sanitizer build of the tests marked THREADS (MORVO_SKIP_TSAN=1 skips it).
# Then every fuzz target the build defines (the readers of outside data: serialized files, images,
# shader text, nav meshes, packets, wave files, stored constants and the like) runs with clang for
# MORVO_FUZZ_SECONDS each (default 15), MORVO_FUZZ_JOBS at a time (default: the cores);
# MORVO_SKIP_FUZZ=1 skips them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
fuzz_jobs=${MORVO_FUZZ_JOBS:-$jobs}

# Each stage reports its wall time and the processor time its commands used (user + system, all
# cores): on a shared machine the wall time depends on the load, the processor time much less.
children_cpu() {
  # User and system time of this script's finished children (and theirs), in clock ticks: fields 16
  # and 17 of /proc/PID/stat, counted after the command name, which may hold spaces.
  local ticks
  ticks=$(getconf CLK_TCK)
  sed -E 's/^.*\) //' "/proc/$$/stat" | awk -v t="$ticks" '{ printf "%d", ($14 + $15) / t }'
}
stage_start=$SECONDS
stage_cpu=0
total_cpu_start=$(children_cpu)
stage() {
  local now=$SECONDS cpu
  cpu=$(children_cpu)
  [ -z "${stage_name:-}" ] || printf '== %s took %ds (processor time %ds)\n' "$stage_name" $((now - stage_start)) \
    $((cpu - stage_cpu))
  stage_name=$1
  stage_start=$now
  stage_cpu=$cpu
  if [ -n "$1" ]; then
    printf '== %s\n' "$1"
  else
    printf '== all stages took %ds (processor time %ds, %d cores)\n' "$SECONDS" $((cpu - total_cpu_start)) "$jobs"
  fi
}

stage "install dependencies"
bash scripts/install-deps.sh

stage "configure"
# No test runs a benchmark program; scripts/bench.sh builds and runs them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVO_BUILD_BENCHMARKS=OFF >/dev/null

stage "build"
cmake --build build -j "$jobs"

stage "tests"
ctest --test-dir build --output-on-failure -j "$jobs"

if [ "${MORVO_SKIP_SANITIZE:-0}" != 1 ]; then
  stage "sanitizer build (address, undefined)"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVO_SANITIZE=address \
    -DMORVO_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build build-asan -j "$jobs" --target morvo_sanitized_tests

  stage "sanitizer tests"
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L sanitize
fi
if [ "${MORVO_SKIP_TSAN:-0}" != 1 ]; then
  stage "thread sanitizer build"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVO_SANITIZE=thread \
    -DMORVO_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target morvo_thread_tests

  stage "thread sanitizer tests"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads
fi
if [ "${MORVO_SKIP_FUZZ:-0}" != 1 ]; then
  stage "fuzz build (clang, fuzzer targets only)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVO_FUZZ=ON \
    -DMORVO_BUILD_BENCHMARKS=OFF >/dev/null
  # Every fuzz target the build defines (the configure step lists them).
  mapfile -t fuzzers < build-fuzz/fuzzers.txt
  cmake --build build-fuzz -j "$jobs" --target "${fuzzers[@]}"

  stage "fuzz runs (${MORVO_FUZZ_SECONDS:-15}s each, $fuzz_jobs at a time)"
  # Each target starts from the seeds its build wrote (valid data from the tests' writers) and
  # keeps what it finds in its own corpus; the report at the end shows how far each one got. Every
  # target is one process on one core, so as many run side by side as there are cores: each still
  # gets its full time.
  mkdir -p build-fuzz/artifacts
  for fuzzer in "${fuzzers[@]}"; do
    if [ -z "$(ls -A "build-fuzz/fuzz-seeds/$fuzzer" 2>/dev/null)" ]; then
      echo "$fuzzer has no seeds in build-fuzz/fuzz-seeds/$fuzzer" >&2
      exit 1
    fi
  done
  run_fuzzer() {
    local fuzzer=$1 program corpus=build-fuzz/corpus/$1 status=0
    program=$(find build-fuzz/Runtime build-fuzz/Tools build-fuzz/Platform -type f -name "$fuzzer" -perm -u+x 2>/dev/null | head -n 1)
    mkdir -p "$corpus"
    "$program" "$corpus" "build-fuzz/fuzz-seeds/$fuzzer" -max_total_time="${MORVO_FUZZ_SECONDS:-15}" \
      -rss_limit_mb=2048 -timeout=10 -artifact_prefix=build-fuzz/artifacts/ >"build-fuzz/$fuzzer.log" 2>&1 || status=$?
    echo "$status" >"build-fuzz/$fuzzer.status"
  }
  running=0
  for fuzzer in "${fuzzers[@]}"; do
    rm -f "build-fuzz/$fuzzer.status"
    run_fuzzer "$fuzzer" &
    running=$((running + 1))
    if [ "$running" -ge "$fuzz_jobs" ]; then
      wait -n || true
      running=$((running - 1))
    fi
  done
  wait
  report=()
  for fuzzer in "${fuzzers[@]}"; do
    if [ "$(cat "build-fuzz/$fuzzer.status" 2>/dev/null)" != 0 ]; then
      tail -n 60 "build-fuzz/$fuzzer.log"
      echo "$fuzzer found a failure (input saved in build-fuzz/artifacts/)" >&2
      exit 1
    fi
    # libFuzzer's status lines: "#N INITED cov: C ft: F corp: K/..." after the seeds, "#N DONE ..." at the end.
    start=$(grep -m 1 -E '^#[0-9]+[[:space:]]+INITED' "build-fuzz/$fuzzer.log" | grep -oE 'cov: [0-9]+' || echo "cov: ?")
    end=$(grep -E '^#[0-9]+[[:space:]]+DONE' "build-fuzz/$fuzzer.log" | tail -n 1 |
      sed -E 's/^#([0-9]+)[[:space:]]+DONE[[:space:]]+cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+).*/\2 edges, \3 features, corpus \4, \1 runs/' || true)
    report+=("$(printf '%-24s %3d seeds, seeded %s -> %s' "$fuzzer" "$(ls -A "build-fuzz/fuzz-seeds/$fuzzer" | wc -l)" "$start" "$end")")
  done
  echo "fuzz coverage by target (edge coverage after the seeds -> at the end):"
  printf '  %s\n' "${report[@]}"
fi
stage ""
