#!/usr/bin/env bash
# "http.download_file" of 1 GiB (SIZE, as head -c takes it) from a loopback
# server through a running quillmarsh-ipc (each call from the request's write
# to its reply) against curl, medians of alternating rounds (ROUNDS, default
# 6; BEFORE=<quillmarsh-ipc> adds an earlier build). Each side writes a new
# file and neither syncs it.
# Usage: bench/download/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../../build}")
work=$(mktemp -d /tmp/qm-dl-bench.XXXXXX)
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
g++ -O2 -std=c++17 "$here/serve.cpp" -o "$work/serve"
head -c "${SIZE:-1G}" /dev/urandom > "$work/src.bin"
coproc SERVER { exec "$work/serve" "$work/src.bin"; }
server=$SERVER_PID
read -r port <&"${SERVER[0]}"
cd "$here/../.."
python3 - "$build/quillmarsh-ipc" "$work" "${ROUNDS:-6}" "http://127.0.0.1:$port/src.bin" <<'PY'
import os, subprocess, sys
sys.path.insert(0, "bench/lib")
import rounds
ipc, work, count, url = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
out, tool_out = f"{work}/out.bin", f"{work}/tool.bin"
entries, pair = rounds.call_entries(ipc, "http.download_file", "http.download_file", {"url": url, "output_file": out})
TOOL = "curl"
entries.append((TOOL, lambda: rounds.run_tool(["curl", "-s", "-o", tool_out, url])))

def prepare(label):
    written = tool_out if label == TOOL else out
    if os.path.exists(written):
        os.remove(written)

runs = rounds.alternate(count, entries, prepare)
for written in (out, tool_out):
    subprocess.run(["cmp", f"{work}/src.bin", written], check=True)
rounds.report("http.download_file (new file, unsynced on both sides)", runs, ["curl"], pair)
PY
