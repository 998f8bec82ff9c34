#!/usr/bin/env bash
# Fuzzes the PNG reader with libFuzzer (clang) for the given seconds (default 300).
# Seeds are small PNG files from the system; findings land in fuzz/out/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
secs=${1:-300}
work=${FUZZ_WORK:-/tmp/quillmarsh-fuzz-png}
mkdir -p "$work/corpus" "$here/out"
if [ -z "$(ls -A "$work/corpus")" ]; then
  find /usr/share/icons /usr/share/pixmaps -name '*.png' -size -16k 2>/dev/null | head -200 |
    while read -r f; do cp "$f" "$work/corpus/$(md5sum "$f" | cut -c1-16).png"; done
fi
src=$root/src/thelib
clang++ -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -I"$root/src" \
  "$here/png_reader.cpp" "$src/png_opt/read.cpp" "$src/png_opt/chunks.cpp" "$src/png_opt/reduce.cpp" \
  -lz -ldeflate -o "$work/png_reader"
cd "$here/out"
"$work/png_reader" -max_total_time="$secs" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 "$work/corpus"
