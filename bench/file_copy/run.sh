#!/usr/bin/env bash
# "file.copy" of a 1 GiB file (SIZE, as head -c takes it) through a running
# quillmarsh-ipc against cp, on the same file in the same run: each call
# timed from the request's write to its reply, medians of alternating rounds
# (ROUNDS, default 6; BEFORE=<quillmarsh-ipc> adds an earlier build), every
# copy after a sync with its output removed.
#   bench/file_copy/run.sh [build-dir] [work-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
WORK=${2:-/tmp/qm-bench-file-copy}
IPC="$BUILD/quillmarsh-ipc"
[ -x "$IPC" ] || { echo "no $IPC: build first" >&2; exit 1; }
SIZE=${SIZE:-1G}
ROUNDS=${ROUNDS:-6}

rm -rf "$WORK"
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT
SRC="$WORK/source.bin"
head -c "$SIZE" /dev/urandom > "$SRC"
cat "$SRC" > /dev/null  # every copy starts from a warm page cache

python3 - "$IPC" "$WORK" "$ROUNDS" "$SIZE" <<'PY'
import os, subprocess, sys
sys.path.insert(0, "bench/lib")
import rounds
ipc, work, count, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
src, out, tool_out = f"{work}/source.bin", f"{work}/copy.bin", f"{work}/tool.bin"
entries, pair = rounds.call_entries(ipc, "file.copy", "file.copy", {"input_file": src, "output_file": out})
TOOL = "cp"
entries.append((TOOL, lambda: rounds.run_tool(["cp", "--preserve=mode,timestamps,xattr", src, tool_out])))

def prepare(label):
    written = tool_out if label == TOOL else out
    if os.path.exists(written):
        os.remove(written)
    os.sync()

runs = rounds.alternate(count, entries, prepare)
for written in (out, tool_out):
    subprocess.run(["cmp", src, written], check=True)
rounds.report(f"file.copy of {size}B", runs, ["cp"], pair)
PY

if command -v strace > /dev/null; then
  mkdir -p "$WORK/home"
  copy=$(printf '{"id":1,"command":"action_call","args":{"action":"file.copy","params":"{\\"input_file\\":\\"%s\\",\\"output_file\\":\\"%s\\"}"}}' "$SRC" "$WORK/qm.bin")
  echo "$copy" | HOME="$WORK/home" XDG_DATA_HOME="$WORK/home" \
    strace -f -qq -c -e trace=copy_file_range,sendfile,read,write -o "$WORK/strace.txt" "$IPC" > /dev/null 2>&1
  echo "system calls of file.copy (strace -c):"
  grep -E 'copy_file_range|sendfile|read|write' "$WORK/strace.txt" | awk '{print "  " $NF ": " $4}'
fi
