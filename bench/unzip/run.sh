#!/usr/bin/env bash
# "zip.unzip_file" through a running quillmarsh-ipc (each call from the
# request's write to its reply) against `unzip` and `bsdtar`, medians of
# alternating rounds (ROUNDS, default 4; BEFORE=<quillmarsh-ipc> adds an
# earlier build), each into an emptied folder after a sync. Two archives,
# Deflate: 20,000 small files alone (where a per-file cost shows), then
# about 1 GiB of the same small files and four large ones. Every file is
# new, and no side syncs it. SMALL (files) and LARGE (MiB of each large
# file, default 192) make the archives smaller; ONLY=small runs the first.
# Usage: bench/unzip/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../../build}")
work=$(mktemp -d /tmp/qm-unzip-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 - "$work" "${SMALL:-20000}" "${LARGE:-192}" "${ONLY:-}" <<'PY'
import os, random, sys, zipfile
random.seed(7)
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9))) for _ in range(5000)]
def text(n):
    out = bytearray()
    while len(out) < n:
        out += random.choice(words) + b" "
    return bytes(out[:n])
small = [(f"small/{i // 1000}/f{i}.txt", text(random.randint(1000, 40000))) for i in range(int(sys.argv[2]))]
with zipfile.ZipFile(f"{sys.argv[1]}/small.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for name, data in small:
        z.writestr(name, data)
if sys.argv[4] != "small":
    block = text(1 << 20) + os.urandom(1 << 19)
    with zipfile.ZipFile(f"{sys.argv[1]}/a.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for name, data in small:
            z.writestr(name, data)
        for i in range(4):
            with z.open(f"large/l{i}.bin", "w") as f:
                for _ in range(int(sys.argv[3]) * 2 // 3):
                    f.write(block)
PY
ls -l "$work"/*.zip
cd "$here/../.."
python3 - "$build/quillmarsh-ipc" "$work" "${ROUNDS:-4}" <<'PY'
import os, shutil, subprocess, sys
sys.path.insert(0, "bench/lib")
import rounds
ipc, work, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
out = f"{work}/out"
consoles = rounds.consoles(ipc)

def prepare(_):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    os.sync()

for name, title in (("small.zip", "20,000 small files"), ("a.zip", "small files and four large ones")):
    archive = f"{work}/{name}"
    if not os.path.exists(archive):
        continue
    params = {"input_file": archive, "output_dir": out}
    entries = [(f"zip.unzip_file ({label})", lambda c=c: c.call("zip.unzip_file", params)) for label, c in consoles]
    entries += [("unzip", lambda: rounds.run_tool(["unzip", "-q", "-o", archive, "-d", out])),
                ("bsdtar", lambda: rounds.run_tool(["bsdtar", "-xf", archive, "-C", out]))]
    prepare(None)
    entries[len(consoles) - 1][1]()  # the after build once, to show what an extraction writes
    size = subprocess.run(["du", "-sb", out], capture_output=True, text=True).stdout.split()[0]
    print(f"{name}: {title}, extracted bytes: {size}; new files, unsynced on every side")
    runs = rounds.alternate(count, entries, prepare)
    rounds.report(f"zip.unzip_file, {title}", runs, ["unzip", "bsdtar"],
                  [("zip.unzip_file", "zip.unzip_file (after)", "zip.unzip_file (before)")])
for _, c in consoles:
    c.close()
PY
