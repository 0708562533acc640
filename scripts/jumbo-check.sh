#!/usr/bin/env bash
# Finds every name that two sources of one engine library both define at file scope, without building:
# each library becomes one jumbo unit (MORVO_JUMBO_BATCH_SIZE=0) and the compiler only checks the
# units' syntax. A jumbo build (MORVO_JUMBO_BUILD) compiles sixteen sources per unit, so a clash fails
# it only when both sources land in one unit; this shows all of them at once.
# Usage: scripts/jumbo-check.sh [jobs]   (default 3); the exit status is 1 when a unit fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-3}
dir="$root/build-jumbo-check"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVO_BUILD_BENCHMARKS=OFF \
  -DMORVO_JUMBO_BUILD=ON -DMORVO_JUMBO_BATCH_SIZE=0 -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# One line a unit: its folder, then its compile command with -fsyntax-only in place of the output.
python3 - "$dir/compile_commands.json" >"$dir/jumbo-check-commands.txt" <<'EOF'
import json, shlex, sys
for entry in json.load(open(sys.argv[1])):
    if "/Jumbo/" not in entry["file"]:
        continue
    words, skip = [], False
    for word in shlex.split(entry["command"]):
        if skip:
            skip = False
        elif word in ("-o", "-MF", "-MT"):
            skip = True
        elif word != "-c" and not word.startswith("-MD"):
            words.append(word)
    # The compiler launcher (env CCACHE_...=... ccache) goes: only the compiler's own words stay.
    while words and (words[0] == "env" or "=" in words[0] or words[0].endswith("ccache")):
        words.pop(0)
    print(entry["directory"] + "\t" + shlex.join(words + ["-fsyntax-only"]))
EOF
check_unit() {
  local folder=${1%%$'\t'*} command=${1#*$'\t'}
  (cd "$folder" && eval "$command") >/dev/null 2>"$(mktemp "$dir/unit.XXXXXX.log")" || return 1
}
export -f check_unit
export dir
rm -f "$dir"/unit.*.log
status=0
tr '\n' '\0' <"$dir/jumbo-check-commands.txt" | xargs -0 -P "$jobs" -I{} bash -c 'check_unit "$1"' _ {} || status=1
grep -h -E "error|previous (declaration|definition)|previously" "$dir"/unit.*.log || true
echo "$(wc -l <"$dir/jumbo-check-commands.txt") library units checked"
exit $status
