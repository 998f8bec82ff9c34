#!/usr/bin/env bash
# "Copy to a folder" in the real window: the 20,000-file end-to-end run (under
# Xvfb when there is no display), its copy in files per second and the bridge's
# calls per second, next to `cp -r` of a tree of the same shape.
#   bench/copy_task/window.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
RUNS=${1:-2}
[ -x build/quillmarsh ] || { echo "no build/quillmarsh: build first" >&2; exit 1; }
WORK=$(mktemp -d /tmp/quillmarsh-bench-window.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK/tree" <<'PY'
import os, sys
for d in range(20):
    os.makedirs(f"{sys.argv[1]}/d{d:02}")
    for f in range(1000):
        with open(f"{sys.argv[1]}/d{d:02}/f{f:03}.txt", "wb") as out:
            out.write(bytes([d]) * 1024)
PY
t0=$(date +%s%N); cp -r "$WORK/tree" "$WORK/cp"; t1=$(date +%s%N)
awk -v a="$t0" -v b="$t1" 'BEGIN { printf "cp -r: %.3f s, %.0f files/s\n", (b - a) / 1e9, 20000 / ((b - a) / 1e9) }'
cp_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print (b - a) / 1e9 }')

for ((r = 1; r <= RUNS; r++)); do
  node e2e/run.mjs e2e/tests/scale.test.mjs > "$WORK/run.txt" 2>&1 || { cat "$WORK/run.txt" >&2; exit 1; }
  copy=$(grep -a "copy of 20000 files" "$WORK/run.txt" | sed 's/^# //')
  secs=$(echo "$copy" | sed -E 's/.*: ([0-9.]+) s,.*/\1/')
  echo "run $r: $copy ($(awk -v s="$secs" -v c="$cp_s" 'BEGIN { printf "%.1f", s / c }') x cp -r)"
  grep -a "calls/s" "$WORK/run.txt" | sed 's/^# /  /'
done
