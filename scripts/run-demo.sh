#!/usr/bin/env bash
# Installs the dependencies, builds the player and runs its main job on the
# demo data folder that the build generates. Until the player executable
# exists, the core smoke program stands in for it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target CoreSmoke
./build/Tools/CoreSmoke/CoreSmoke
