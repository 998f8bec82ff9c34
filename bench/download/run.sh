#!/usr/bin/env bash
# "http.download_file" of 1 GiB from a loopback server against curl, best of
# 5 alternating rounds. Usage: bench/download/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
work=$(mktemp -d /tmp/qm-dl-bench.XXXXXX)
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
g++ -O2 -std=c++17 "$here/serve.cpp" -o "$work/serve"
head -c 1073741824 /dev/urandom > "$work/src.bin"
coproc SERVER { exec "$work/serve" "$work/src.bin"; }
server=$SERVER_PID
read -r port <&"${SERVER[0]}"
url="http://127.0.0.1:$port/src.bin"
export HOME=$work/home XDG_DATA_HOME=$work/data
mkdir -p "$HOME" "$XDG_DATA_HOME"
now() { date +%s.%N; }
best_q=999 best_c=999
for round in 1 2 3 4 5; do
  rm -f "$work/q.bin" "$work/c.bin"
  t0=$(now)
  printf '{"id":1,"command":"action_call","args":{"action":"http.download_file","params":"{\\"url\\":\\"%s\\",\\"output_file\\":\\"%s\\"}"}}\n' \
    "$url" "$work/q.bin" | SPDLOG_LEVEL=warn "$build/quillmarsh-ipc" > "$work/reply" 2>/dev/null
  t1=$(now)
  grep -q '"ok"' "$work/reply"
  curl -s -o "$work/c.bin" "$url"
  t2=$(now)
  q=$(echo "$t1 - $t0" | bc); c=$(echo "$t2 - $t1" | bc)
  best_q=$(echo "if ($q < $best_q) $q else $best_q" | bc); best_c=$(echo "if ($c < $best_c) $c else $best_c" | bc)
  echo "round $round: quillmarsh ${q}s  curl ${c}s"
done
cmp "$work/q.bin" "$work/src.bin"
echo "best: quillmarsh ${best_q}s  curl ${best_c}s  ratio $(echo "scale=2; $best_q / $best_c" | bc)"
