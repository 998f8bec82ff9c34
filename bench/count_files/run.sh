#!/usr/bin/env bash
# Times "file.count_files" through a running quillmarsh-ipc (the call alone,
# from the request's write to its reply) on a tree of 200,000 files against
# `du -s --apparent-size` and `find | wc -l`, medians of alternating rounds
# (ROUNDS, default 8; FILES changes the tree; BEFORE=<quillmarsh-ipc> adds
# an earlier build).
# Usage: bench/count_files/run.sh [--clean]   (the tree is kept in /tmp for reruns)
set -euo pipefail
cd "$(dirname "$0")/../.."
IPC=${IPC:-build/quillmarsh-ipc}
FILES=${FILES:-200000}
ROUNDS=${ROUNDS:-8}
WORK=/tmp/quillmarsh-bench/count_files/$FILES
TREE=$WORK/tree

if [ "${1:-}" = "--clean" ]; then rm -rf "$(dirname "$WORK")"; exit 0; fi
[ -x "$IPC" ] || { echo "build $IPC first" >&2; exit 1; }

if [ ! -f "$WORK/.complete" ]; then
  echo "building $FILES files under $TREE ..."
  rm -rf "$TREE" && mkdir -p "$TREE"
  python3 - "$TREE" "$FILES" <<'PY'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
exts = ["txt", "jpg", "PNG", "json", "", "tar.gz", "md"]
per_dir = 500
for i in range(total):
    d = os.path.join(root, f"g{i // (per_dir * 20):03}", f"d{(i // per_dir) % 20:02}")
    if i % per_dir == 0:
        os.makedirs(d, exist_ok=True)
    ext = exts[i % len(exts)]
    name = f"f{i}" + (f".{ext}" if ext else "")
    with open(os.path.join(d, name), "wb") as f:
        f.write(b"x" * (i % 1500))
PY
  touch "$WORK/.complete"
fi

# Warm the directory cache so every tool meets the same state.
find "$TREE" > /dev/null

python3 - "$IPC" "$TREE" "$ROUNDS" <<'PY'
import sys
sys.path.insert(0, "bench/lib")
import rounds
ipc, tree, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
entries, pair = rounds.call_entries(ipc, "file.count_files", "file.count_files", {"input_paths": [tree]})
entries += [("du -s --apparent-size", lambda: rounds.run_tool(["du", "-s", "--apparent-size", "-B1", tree])),
            ("find | wc -l", lambda: rounds.run_tool(["sh", "-c", 'find "$1" | wc -l', "sh", tree]))]
import json
total = json.loads(entries[0][1]()[2])["content"]["total"]
print(f"tree: {tree}; counted {total['file_quantity']} files, {total['file_size_sum']} bytes")
runs = rounds.alternate(count, entries)
rounds.report("file.count_files", runs, ["du -s --apparent-size", "find | wc -l"],
              pair)
PY
