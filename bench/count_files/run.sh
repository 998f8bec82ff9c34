#!/usr/bin/env bash
# Times "file.count_files" through quillmarsh-ipc on a tree of 200,000 files
# against `du -s --apparent-size` and `find | wc -l`, one run each.
# Usage: bench/count_files/run.sh [--clean]   (the tree is kept in /tmp for reruns)
set -euo pipefail
cd "$(dirname "$0")/../.."
IPC=${IPC:-build/quillmarsh-ipc}
WORK=/tmp/quillmarsh-bench/count_files
TREE=$WORK/tree
FILES=200000

if [ "${1:-}" = "--clean" ]; then rm -rf "$WORK"; exit 0; fi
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

home=$(mktemp -d) data=$(mktemp -d)
trap 'rm -rf "$home" "$data"' EXIT
printf '%s\n' "{\"id\":1,\"command\":\"action_call\",\"args\":{\"action\":\"file.count_files\",\"params\":\"{\\\"input_paths\\\":[\\\"$TREE\\\"]}\"}}" > "$home/count.jsonl"
printf '%s\n' '{"id":1,"command":"action_call","args":{"action":"text.split","params":"{\"text\":\"a\",\"separator\":\",\"}"}}' > "$home/noop.jsonl"

now() { date +%s.%N; }
# Warm the directory cache so every tool meets the same state.
find "$TREE" > /dev/null

t0=$(now); du -s --apparent-size -B1 "$TREE" > "$home/du.out"; t1=$(now)
t2=$(now); find "$TREE" | wc -l > "$home/find.out"; t3=$(now)
t4=$(now); HOME=$home XDG_DATA_HOME=$data "$IPC" < "$home/noop.jsonl" > /dev/null 2>&1; t5=$(now)
t6=$(now); HOME=$home XDG_DATA_HOME=$data "$IPC" < "$home/count.jsonl" > "$home/ipc.out" 2>/dev/null; t7=$(now)

grep -q '"ok"' "$home/ipc.out" || { echo "count failed: $(cat "$home/ipc.out")" >&2; exit 1; }
files=$(grep -o 'file_quantity\\":[0-9]*' "$home/ipc.out" | tail -1 | grep -o '[0-9]*$')
echo "files counted: $files (find lists $(cat "$home/find.out") entries); du: $(cut -f1 "$home/du.out") bytes"

awk -v t0="$t0" -v t1="$t1" -v t2="$t2" -v t3="$t3" -v t4="$t4" -v t5="$t5" -v t6="$t6" -v t7="$t7" 'BEGIN {
  du = t1 - t0; find = t3 - t2; start = t5 - t4; ipc = t7 - t6
  net = ipc - start; if (net < 0.001) net = 0.001
  printf "du -s --apparent-size   %8.3f s\n", du
  printf "find | wc -l            %8.3f s\n", find
  printf "quillmarsh-ipc          %8.3f s (start-up alone %.3f s, action %.3f s)\n", ipc, start, net
  printf "ratio vs du:   %.2f (whole process), %.2f (action)\n", ipc / du, net / du
  printf "ratio vs find: %.2f (whole process), %.2f (action)\n", ipc / find, net / find
}'
