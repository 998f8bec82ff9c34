#!/usr/bin/env bash
# "zip.unzip_file" of an archive of about 1 GiB (20,000 small files and four
# large ones, Deflate) against `unzip` and `bsdtar`, best of 3 rounds each.
# Usage: bench/unzip/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
work=$(mktemp -d /tmp/qm-unzip-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 - "$work/a.zip" <<'PY'
import os, random, sys, zipfile
random.seed(7)
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9))) for _ in range(5000)]
def text(n):
    out = bytearray()
    while len(out) < n:
        out += random.choice(words) + b" "
    return bytes(out[:n])
block = text(1 << 20) + os.urandom(1 << 19)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i in range(20000):
        z.writestr(f"small/{i // 1000}/f{i}.txt", text(random.randint(1000, 40000)))
    for i in range(4):
        with z.open(f"large/l{i}.bin", "w") as f:
            for _ in range(128):
                f.write(block)
PY
ls -l "$work/a.zip"
export HOME=$work/home XDG_DATA_HOME=$work/data
mkdir -p "$HOME" "$XDG_DATA_HOME"
now() { date +%s.%N; }
run() {  # name command...
  local best=999
  for round in 1 2 3; do
    rm -rf "$work/out"; mkdir -p "$work/out"; sync
    local t0 t1; t0=$(now); "${@:2}" > /dev/null 2>&1; t1=$(now)
    local t; t=$(echo "$t1 - $t0" | bc)
    best=$(echo "if ($t < $best) $t else $best" | bc)
  done
  echo "$1 $best"
}
ipc() {
  printf '{"id":1,"command":"action_call","args":{"action":"zip.unzip_file","params":"{\\"input_file\\":\\"%s\\",\\"output_dir\\":\\"%s\\"}"}}\n' \
    "$work/a.zip" "$work/out" | SPDLOG_LEVEL=warn "$build/quillmarsh-ipc" | grep -q '"ok"'
}
q=$(run quillmarsh ipc | cut -d' ' -f2)
du -sb "$work/out" | cut -f1 | xargs echo "extracted bytes:"
u=$(run unzip unzip -q -o "$work/a.zip" -d "$work/out" | cut -d' ' -f2)
b=$(run bsdtar bsdtar -xf "$work/a.zip" -C "$work/out" | cut -d' ' -f2)
echo "quillmarsh ${q}s  unzip ${u}s  bsdtar ${b}s"
echo "ratio to unzip $(echo "scale=2; $q / $u" | bc)  ratio to bsdtar $(echo "scale=2; $q / $b" | bc)"
