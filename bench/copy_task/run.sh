#!/usr/bin/env bash
# "Copy to a folder" run by the interface's function runtime (in jsdom, as the
# native function tests run it) against quillmarsh-ipc, on 20,000 files of
# 1 KiB in 20 folders, next to `cp -r` of the same tree in the same run.
# Two selections: the tree's one folder, and its 20,000 files as dropped paths.
#   bench/copy_task/run.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD=$(realpath "${1:-build}")
[ -x "$BUILD/quillmarsh-ipc" ] || { echo "no $BUILD/quillmarsh-ipc: build first" >&2; exit 1; }
WORK=$(mktemp -d /tmp/quillmarsh-bench-copy.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
TREE="$WORK/tree"
FOLDERS=20 FILES=1000 ROUNDS=${QM_BENCH_ROUNDS:-2}

python3 - "$TREE" "$FOLDERS" "$FILES" <<'PY'
import os, sys
tree, folders, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for d in range(folders):
    os.makedirs(f"{tree}/d{d:02}")
    for f in range(files):
        with open(f"{tree}/d{d:02}/f{f:03}.txt", "wb") as out:
            out.write(os.urandom(1024))
PY
COUNT=$((FOLDERS * FILES))

best_cp=""
for ((r = 0; r < 3; r++)); do
  rm -rf "$WORK/cp"; sync
  t0=$(date +%s%N); cp -r "$TREE" "$WORK/cp"; t1=$(date +%s%N)
  t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
  echo "cp -r: $t s"
  if [ -z "$best_cp" ] || awk -v a="$t" -v b="$best_cp" 'BEGIN { exit !(a < b) }'; then best_cp=$t; fi
done
rm -rf "$WORK/cp"

(cd ui && QM_BENCH_TREE="$TREE" QM_BENCH_OUT="$WORK/out" QM_BENCH_ROUNDS="$ROUNDS" QUILLMARSH_IPC_BIN="$BUILD/quillmarsh-ipc" \
  npx vitest run --config "$ROOT/bench/copy_task/vitest.config.mjs") > "$WORK/vitest.txt" 2>&1 ||
  { cat "$WORK/vitest.txt" >&2; exit 1; }

echo "files: $COUNT of 1 KiB; cp -r best: $best_cp s ($(awk -v n="$COUNT" -v t="$best_cp" 'BEGIN { printf "%.0f", n / t }') files/s)"
for label in folder paths; do
  t=$(grep "^RESULT $label " "$WORK/vitest.txt" | awk '{ print $4 }' | sort -g | head -1)
  [ -n "$t" ] || continue
  awk -v l="$label" -v n="$COUNT" -v t="$t" -v c="$best_cp" \
    'BEGIN { printf "copy to a folder, selected as %-6s %7.3f s  %6.0f files/s  %.2f x cp -r\n", l, t, n / t, t / c }'
done
