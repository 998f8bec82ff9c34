#!/usr/bin/env bash
# Times "path.parse_for_task" through a running quillmarsh-ipc (from the
# request's write to its reply) on a tree of 200,000 files (or the number
# given, a multiple of 2,000) in folders of ten files, the tree's root folder
# selected, against `find` over the same tree: both walks full. Medians of
# alternating rounds (ROUNDS, default 6; BEFORE=<quillmarsh-ipc> adds an
# earlier build).
#   bench/parse_for_task/run.sh [build-dir] [files]
# The tree is made once under /tmp and kept for later runs (QM_BENCH_TREE
# overrides the place); remove it by hand when done (2,000,000 files take
# some 800 MiB of directory blocks and two million inodes).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
TOTAL=${2:-200000}
IPC="$BUILD/quillmarsh-ipc"
SUBS=200 FILES=10 ROUNDS=${ROUNDS:-6}
TOPS=$((TOTAL / (SUBS * FILES)))
[ "$TOPS" -ge 1 ] && [ $((TOPS * SUBS * FILES)) -eq "$TOTAL" ] || { echo "files must be a multiple of $((SUBS * FILES))" >&2; exit 1; }
if [ "$TOTAL" -eq 200000 ]; then TREE=${QM_BENCH_TREE:-/tmp/quillmarsh-bench-parse-tree}
else TREE=${QM_BENCH_TREE:-/tmp/quillmarsh-bench-parse-tree-$TOTAL}; fi
EXTS=(txt png jpg md json svg csv log)

[ -x "$IPC" ] || { echo "build $IPC first" >&2; exit 1; }

if [ ! -f "$TREE/.complete" ]; then
  echo "making $TREE ($((TOPS * SUBS * FILES)) files in $((TOPS * SUBS)) folders)..."
  rm -rf "$TREE"
  mkdir -p "$TREE"
  for ((t = 0; t < TOPS; t++)); do
    mapfile -t subs < <(seq -f "$(printf '%s/top%04d' "$TREE" "$t")/sub%03g" 0 $((SUBS - 1)))
    mkdir -p "${subs[@]}"
    for ((f = 0; f < FILES; f++)); do
      printf "%s/f$f.${EXTS[f % ${#EXTS[@]}]}\0" "${subs[@]}" | xargs -0 touch
    done
  done
  touch "$TREE/.complete"
fi

find "$TREE" > /dev/null  # warm the directory cache

# The root folder selected: one selected path, so its walk is completed
# however many files it holds, as `find` walks the whole tree. (A selection
# of many folders stops after 500 files, which `find` would not.)
python3 - "$IPC" "$TREE" "$ROUNDS" <<'PY'
import json, sys
sys.path.insert(0, "bench/lib")
import rounds
ipc, tree, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
entries, pair = rounds.call_entries(ipc, "parse_for_task, root selected", "path.parse_for_task", {"input_paths": [tree]})
entries.append(("find over the tree", lambda: rounds.run_tool(["find", tree])))
exts = json.loads(entries[0][1]()[2])["content"]["file_exts"]
print(f"tree: {tree}; extensions found: {sorted(exts)}")
runs = rounds.alternate(count, entries)
rounds.report("path.parse_for_task, both walks full", runs, ["find over the tree"],
              pair)
PY
