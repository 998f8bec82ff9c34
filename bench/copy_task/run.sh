#!/usr/bin/env bash
# "Copy to a folder" run by the interface's function runtime (in jsdom, as the
# native function tests run it) against quillmarsh-ipc, on 20,000 files of
# 1 KiB in 20 folders, next to `cp -r` of the same tree in the same run.
# Two selections: the tree's one folder, and its 20,000 files as dropped paths.
# Each task is timed from its start to its end, with the CPU-seconds of the
# runtime and the console; medians of alternating rounds (QM_BENCH_ROUNDS,
# default 4; BEFORE=<quillmarsh-ipc> adds an earlier build; FILES per folder).
#   bench/copy_task/run.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD=$(realpath "${1:-build}")
[ -x "$BUILD/quillmarsh-ipc" ] || { echo "no $BUILD/quillmarsh-ipc: build first" >&2; exit 1; }
WORK=$(mktemp -d /tmp/quillmarsh-bench-copy.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
TREE="$WORK/tree"
FOLDERS=20 FILES=${FILES:-1000} ROUNDS=${QM_BENCH_ROUNDS:-4}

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

BINS="after=$BUILD/quillmarsh-ipc"
[ -n "${BEFORE:-}" ] && BINS="before=$(realpath "$BEFORE"),$BINS"
(cd ui && QM_BENCH_TREE="$TREE" QM_BENCH_OUT="$WORK/out" QM_BENCH_ROUNDS="$ROUNDS" QM_BENCH_BINS="$BINS" \
  QM_BENCH_TICK="$(getconf CLK_TCK)" npx vitest run --config "$ROOT/bench/copy_task/vitest.config.mjs") > "$WORK/vitest.txt" 2>&1 ||
  { cat "$WORK/vitest.txt" >&2; exit 1; }

echo "files: $COUNT of 1 KiB"
grep '^RESULT ' "$WORK/vitest.txt" | python3 -c '
import sys
sys.path.insert(0, "bench/lib")
import rounds
runs = {}
for line in sys.stdin:
    _, label, wall, cpu = line.split()
    runs.setdefault(label.replace("_", " "), []).append((float(wall), float(cpu)))
rounds.report("copy to a folder", runs, ["cp -r"],
              [(mode, f"{mode} (after)", f"{mode} (before)") for mode in ("folder", "paths")])
'
