#!/usr/bin/env bash
# "zip.unzip_file" of an archive of about 1 GiB (20,000 small files and four
# large ones, Deflate) through a running quillmarsh-ipc (each call from the
# request's write to its reply) against `unzip` and `bsdtar`, medians of
# alternating rounds (ROUNDS, default 4; BEFORE=<quillmarsh-ipc> adds an
# earlier build), each into an emptied folder after a sync. SMALL (files) and
# LARGE (MiB of each large file, default 192) make the archive smaller.
# Usage: bench/unzip/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../../build}")
work=$(mktemp -d /tmp/qm-unzip-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 - "$work/a.zip" "${SMALL:-20000}" "${LARGE:-192}" <<'PY'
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
    for i in range(int(sys.argv[2])):
        z.writestr(f"small/{i // 1000}/f{i}.txt", text(random.randint(1000, 40000)))
    for i in range(4):
        with z.open(f"large/l{i}.bin", "w") as f:
            for _ in range(int(sys.argv[3]) * 2 // 3):
                f.write(block)
PY
ls -l "$work/a.zip"
cd "$here/../.."
python3 - "$build/quillmarsh-ipc" "$work" "${ROUNDS:-4}" <<'PY'
import os, shutil, subprocess, sys
sys.path.insert(0, "bench/lib")
import rounds
ipc, work, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
archive, out = f"{work}/a.zip", f"{work}/out"
entries, pair = rounds.call_entries(ipc, "zip.unzip_file", "zip.unzip_file", {"input_file": archive, "output_dir": out})
entries += [("unzip", lambda: rounds.run_tool(["unzip", "-q", "-o", archive, "-d", out])),
            ("bsdtar", lambda: rounds.run_tool(["bsdtar", "-xf", archive, "-C", out]))]

def prepare(_):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    os.sync()

prepare(None)
entries[-3][1]()  # the after build once, to show what an extraction writes
size = subprocess.run(["du", "-sb", out], capture_output=True, text=True).stdout.split()[0]
print(f"extracted bytes: {size}")
runs = rounds.alternate(count, entries, prepare)
rounds.report("zip.unzip_file", runs, ["unzip", "bsdtar"], pair)
PY
