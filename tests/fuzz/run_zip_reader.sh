#!/usr/bin/env bash
# Random-mutation run of the ZIP reader under AddressSanitizer and UBSan.
# Usage: tests/fuzz/run_zip_reader.sh [SECONDS]   (default 180; ctest runs it for a few)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t sources < <(python3 "$here/sources.py" "$root" "$here/zip_reader_fuzz.cpp")
[ "${#sources[@]}" -gt 0 ] || { echo "no sources found for $here/zip_reader_fuzz.cpp" >&2; exit 1; }
g++ -std=c++23 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -I"$root/src" \
  "$here/zip_reader_fuzz.cpp" "${sources[@]}" -lz -lbz2 -llzma -lzstd -o "$work/fuzz"
python3 - "$work" <<'PY'
import sys, zipfile
d = sys.argv[1]
data = bytes((i * 7919) % 251 for i in range(20000))
for name, method in [("stored", zipfile.ZIP_STORED), ("deflate", zipfile.ZIP_DEFLATED),
                     ("bzip2", zipfile.ZIP_BZIP2), ("lzma", zipfile.ZIP_LZMA)]:
    with zipfile.ZipFile(f"{d}/{name}.zip", "w", method) as z:
        z.writestr("dir/", "")
        z.writestr("dir/a.bin", data)
        z.writestr("b.txt", "hello " * 50)
with zipfile.ZipFile(f"{d}/zip64.zip", "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
    with z.open("big.bin", "w", force_zip64=True) as f:
        f.write(data)
PY
"$work/fuzz" "${1:-180}" "$work"/*.zip "$root"/tests/fixtures/zip/*.zip
