#!/usr/bin/env bash
# Installs the dependencies, builds the player and the demo game (build/demo/Game, a copy of the
# player, beside its data folder build/demo/Game_Data), runs it in batch mode and shows what its
# scripts wrote. The exit status is the game's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target DemoGame
rm -f build/demo/demo-result.txt
status=0
build/demo/Game -batchmode -no-dialogs -logfile build/demo/demo.log || status=$?
echo "== exit status: $status (log: build/demo/demo.log)"
if [ -f build/demo/demo-result.txt ]; then
  echo "== build/demo/demo-result.txt"
  cat build/demo/demo-result.txt
fi
exit "$status"
