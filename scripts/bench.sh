#!/usr/bin/env bash
# Builds and runs the benchmarks of the foundation and the object model / serialization, then
# prints each measurement against its baseline: the ratio counters that a benchmark reports
# itself, and the ratio of paired runs (engine code over the plain standard-library or scalar
# code it is compared with). Lower than 1 means faster than the baseline.
#   scripts/bench.sh [benchmark program ...]   (default: the programs below)
# MORVO_BENCH_MIN_TIME sets Google Benchmark's minimum time per run (seconds, default 0.05);
# MORVO_BENCH_REPETITIONS (default 1) repeats each benchmark and reports the median of the runs.
# On a shared machine, pin the run: taskset -c 2,3 scripts/bench.sh (the command-ring and
# cross-thread benchmarks run two threads).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(FoundationBenchmarks ObjectsBenchmarks SceneObjectsBenchmarks SerializationBenchmarks DemoGameBenchmarks PhysicsKitBenchmarks PhysicsBenchmarks GfxDeviceBenchmarks GfxDeviceWorkerBenchmarks ShaderPassesBenchmarks OpenGLGfxDeviceBenchmarks BindingBenchmarks AudioBenchmarks AudioScriptBenchmarks ParticlesBenchmarks ParticleUpdateBenchmarks ParticleModuleBenchmarks FileLoadingBenchmarks WebBenchmarks SpritesBenchmarks NavigationBenchmarks Physics2DBenchmarks TextBenchmarks MeshesBenchmarks D3D11ShaderBenchmarks NetworkBenchmarks NetworkScriptBenchmarks TerrainBenchmarks OcclusionBenchmarks AnimationBenchmarks HumanoidBenchmarks)
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVO_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build -j "$jobs" --target "${programs[@]}"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for program in "${programs[@]}"; do
  binary=$(find build -type f -name "$program" -perm -u+x | head -n 1)
  if [ -z "$binary" ]; then
    echo "no program $program" >&2
    exit 1
  fi
  echo "== $program"
  "$binary" --benchmark_min_time="${MORVO_BENCH_MIN_TIME:-0.05}" --benchmark_format=console \
    --benchmark_repetitions="${MORVO_BENCH_REPETITIONS:-1}" \
    --benchmark_out="$out/$program.json" --benchmark_out_format=json >/dev/null
done

python3 - "$out" <<'PY'
import glob, json, os, re, sys

# (measured, baseline): names as the programs print them, without arguments.
PAIRS = [
    ("InstanceIDToObject/hit", "std::unordered_map/hit"),
    ("InstanceIDToObject/miss", "std::unordered_map/miss"),
    ("BM_SendMessageToObject", "BM_DirectVirtualCall"),
    ("EngineStringShort", "StdStringShort"),
    ("EngineStringLong", "StdStringLong"),
    ("ScratchStringLong", "StdStringLong"),
    ("MemorySystemAllocFree", "GlibcMallocFree"),
    ("BM_MatrixProduct4x4_Simd", "BM_MatrixProduct4x4_Scalar"),
    ("BM_TestPlanesAABB_Simd", "BM_TestPlanesAABB_Scalar"),
    ("BM_UnloadUnusedAssets", "BM_PlainBreadthFirstWalk"),
    ("TextureIdMapLookup/hit", "StdUnorderedMapLookup/hit"),
    ("TextureIdMapLookup/miss", "StdUnorderedMapLookup/miss"),
    ("RGBMDecode", "MemcpySameBytes"),
    ("DrawsThroughTheDevice", "SameGLCallsThroughTheTable"),
    ("AudioClipGetData", "AudioClipBytesMemcpy"),
    ("AudioClipSetData", "AudioClipBytesMemcpy"),
]
# Counters that are ratios already: "ratio_to_...", "..._over_...", "vs_..."; and rates and
# times per call.
RATIO_COUNTER = re.compile(r"^(ratio_|vs_)|_over_|_per_second$|_ns_per_pair$|_ns_per_call$|_ns_per_parameter$")

runs = {}
counters = []
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.json"))):
    program = os.path.splitext(os.path.basename(path))[0]
    with open(path) as f:
        data = json.load(f)
    for b in data.get("benchmarks", []):
        # With repetitions, the median stands for the runs.
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") != "median":
                continue
            name = b["run_name"]
        elif b.get("repetitions", 1) > 1:
            continue
        else:
            name = b["name"]
        runs[name] = b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        for key, value in b.items():
            if RATIO_COUNTER.search(key) and key not in ("items_per_second", "bytes_per_second") and isinstance(value, (int, float)):
                counters.append((program, name, key, value))

def split(name):
    # "Name/arg/real_time" -> ("Name", "/arg") for the pair table's lookups.
    for measured, baseline in PAIRS:
        for base in (measured, baseline):
            if name == base or name.startswith(base + "/"):
                return base, name[len(base):]
    return name, ""

print("\nratio counters reported by the benchmarks")
for program, name, key, value in counters:
    shown = f"{value / 1e6:8.1f} M" if key.endswith("_per_second") else f"{value:8.3f}"
    print(f"  {program:24} {name:48} {key:30} {shown}")

# The targets set for the memory system, the command ring, loading and the instance-ID lookup:
# (benchmark name or its start, counter, target, whether the value must stay at or below it).
TARGETS = [
    ("MemorySystemOverGlibcRatio", "engine_over_glibc", 1.0, True),
    ("MemorySystemOverGlibcRatioFixed32", "engine_over_glibc", 1.0, True),
    ("WorkerThreadOverGlibcRatio", "engine_over_glibc", 1.0, True),
    ("TempStackOverGlibcRatio", "engine_over_glibc", 1.0, True),
    ("CrossThreadFreeOverGlibcRatio", "engine_over_glibc", 1.5, True),
    ("BM_CommandStream16ByteCommands", "stream_over_minimal_ring", 1.0, True),
    ("BM_CommandStream16ByteCommands", "stream_commands_per_second", 100e6, False),
    ("BM_CommandStream1MBBlocks", "vs_memcpy", 2.0, True),
    ("InstanceIDOverUnorderedMap/", "instance_id_over_unordered_map", 1.0, True),
    ("BM_LoadFileStreamed", "ratio_to_read", 3.0, True),
    ("BM_LoadFileSafe", "ratio_to_read", 15.0, True),
]
shown_targets = []
for target_name, target_key, limit, at_most in TARGETS:
    for program, name, key, value in counters:
        matches = name == target_name or (name.startswith(target_name) and
                                          (target_name.endswith("/") or name[len(target_name)] == "/"))
        if key == target_key and matches:
            met = value <= limit if at_most else value >= limit
            shown_targets.append((name, key, value, limit, at_most, met))
if shown_targets:
    print("\nagainst their targets")
    for name, key, value, limit, at_most, met in shown_targets:
        scale, unit = (1e6, " M") if key.endswith("_per_second") else (1, "")
        print(f"  {name:48} {key:30} {value / scale:8.3f}{unit} {'<=' if at_most else '>='} "
              f"{limit / scale:g}{unit}  {'met' if met else 'NOT MET'}")

print("\nmeasured over baseline (real time)")
for measured, baseline in PAIRS:
    for name, time in runs.items():
        base, suffix = split(name)
        if base != measured:
            continue
        other = runs.get(baseline + suffix, runs.get(baseline + re.sub(r"^/\d+", "", suffix), runs.get(baseline)))
        if other:
            print(f"  {name:48} / {baseline + suffix if baseline + suffix in runs else baseline:40} {time / other:8.3f}")
PY
