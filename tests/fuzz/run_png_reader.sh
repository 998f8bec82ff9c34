#!/usr/bin/env bash
# A random run over the PNG reader for the given seconds (default 300), built
# with the address and undefined-behaviour sanitizers. Seeds are small PNG
# files from the system, or one made by the run when there are none. ctest
# runs it for a few seconds. Usage: run_png_reader.sh [SECONDS] [SEED]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
secs=${1:-300}
work=${FUZZ_WORK:-/tmp/quillmarsh-fuzz-png}
mkdir -p "$work/corpus"
if [ -z "$(ls -A "$work/corpus")" ]; then
  # The list is read whole: a reader that stops early would end the finder with SIGPIPE.
  mapfile -t seeds < <(find /usr/share/icons /usr/share/pixmaps -name '*.png' -size -16k 2>/dev/null || true)
  for f in "${seeds[@]:0:200}"; do cp "$f" "$work/corpus/$(md5sum "$f" | cut -c1-16).png"; done
fi
mapfile -t sources < <(python3 "$here/sources.py" "$root" "$here/png_reader_fuzz.cpp")
[ "${#sources[@]}" -gt 0 ] || { echo "no sources found for $here/png_reader_fuzz.cpp" >&2; exit 1; }
g++ -std=c++23 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -I"$root/src" \
  "$here/png_reader_fuzz.cpp" "${sources[@]}" -lz -ldeflate -lfmt -o "$work/png_reader"
"$work/png_reader" "$work/corpus" "$secs" "${2:-$(date +%s)}"
