#!/usr/bin/env bash
# Times "file.image.remove_background" through quillmarsh-ipc per megapixel, with
# the stand-in model the tests build (Debian python3-onnx, run by /usr/bin/python3: the mean of the colour
# channels, so the time is the pre- and post-processing and the runtime's
# overhead, not a real network's). Images of four sizes are made from a
# photograph of a Debian package; each is removed a few times in one console
# (its start-up left out), the first call, which loads the model, apart.
# A second console, under `perf record` when perf is installed, removes the
# 3 MP image five times: the share of its samples in ONNX Runtime's library
# is printed.
#
# How it could flatter us: the stand-in network does almost nothing, so the
# runtime's share measures its overhead (tensor copies, threads), and a real
# model would make our part a smaller share still; s/MP is ours plus that.
# perf counts samples on every thread: the PNG writer compresses large images
# on all cores, so its share of samples is larger than its share of the wall
# time, and the runtime's threads count while they spin.
# With a second build directory (a before-binary), the two consoles run side
# by side, their calls alternating, and the ratio of their medians is printed.
#   bench/image_rmbg/run.sh [build-dir] [before-build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
IPC=$(realpath "${1:-build}/quillmarsh-ipc")
[ -x "$IPC" ] || { echo "build $IPC first" >&2; exit 1; }
BEFORE=""
if [ -n "${2:-}" ]; then
  BEFORE=$(realpath "$2/quillmarsh-ipc")
  [ -x "$BEFORE" ] || { echo "no $BEFORE" >&2; exit 1; }
fi
command -v vips >/dev/null || { echo "vips is needed (Debian libvips-tools)" >&2; exit 1; }
PHOTO=/usr/share/gtk-doc/html/libvips/owl.jpg
[ -f "$PHOTO" ] || PHOTO=/usr/share/backgrounds/gnome/wood-l.webp
[ -f "$PHOTO" ] || { echo "no photograph (Debian libvips-doc or gnome-backgrounds)" >&2; exit 1; }
WORK=$(mktemp -d /tmp/quillmarsh-bench-rmbg.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/home" "$WORK/data/Quillmarsh/models/briaai_rmbg" "$WORK/in" "$WORK/out"

# Where the tool catalogue looks for the model: the application data folder.
/usr/bin/python3 "$ROOT/tests/support/make_rmbg_model.py" "$WORK/data/Quillmarsh/models/briaai_rmbg/model.onnx"
for size in 512x512 1024x1024 2048x1536 4000x3000; do
  vips thumbnail "$PHOTO" "$WORK/in/$size.png" "${size%x*}" --height "${size#*x}" --size force
done

PERF=$(command -v perf || true)
HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" SPDLOG_LEVEL=warn python3 - "$IPC" "$WORK" "$PERF" "$BEFORE" <<'PY'
import json, os, re, statistics, subprocess, sys, time
ipc, work, perf, before = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
def launch(exe):
    return subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
proc = launch(ipc)
old = launch(before) if before else None
ident = 0
def call(action, params, on=None):
    global ident
    p = on or proc
    ident += 1
    line = {"id": ident, "command": "action_call", "args": {"action": action, "params": json.dumps(params)}}
    start = time.perf_counter()
    p.stdin.write(json.dumps(line) + "\n")
    p.stdin.flush()
    reply = json.loads(p.stdout.readline())
    seconds = time.perf_counter() - start
    answer = json.loads(reply["ok"]) if "ok" in reply else None
    if answer is None or (isinstance(answer, dict) and answer.get("status") != "ok"):
        sys.exit(f"{action} failed: {reply}")
    return seconds
call("load.tools", {})
def remove(size, n, on=None, tag=""):
    return call("file.image.remove_background",
                {"input_file": f"{work}/in/{size}.png", "output_file": f"{work}/out/{size}-{n}{tag}.png"}, on)
print(f"first call (loads the model), 1024x1024: {remove('1024x1024', 0):.3f} s")
if old:
    call("load.tools", {}, old)
    remove("1024x1024", 0, old, "-before")
rows, old_rows = [], []
for size in ["512x512", "1024x1024", "2048x1536", "4000x3000"]:
    w, h = map(int, size.split("x"))
    mp = w * h / 1e6
    times, old_times = [], []
    for n in range(1, 6):
        times.append(remove(size, n))
        if old:
            old_times.append(remove(size, n, old, "-before"))
    best, median = min(times), statistics.median(times)
    rows.append((mp, median))
    line = f"{size:>10} {mp:5.2f} MP  median {median:.3f} s  best {best:.3f} s  {median / mp:.3f} s/MP"
    if old:
        old_median = statistics.median(old_times)
        old_rows.append((mp, old_median))
        line += f"  before {old_median / mp:.3f} s/MP  ratio {median / old_median:.2f}"
    print(line)
total_mp = sum(mp for mp, _ in rows)
total_s = sum(s for _, s in rows)
line = f"over all sizes: {total_s / total_mp:.3f} s per megapixel"
if old:
    old_s = sum(s for _, s in old_rows)
    line += f"  (before {old_s / total_mp:.3f}, ratio {total_s / old_s:.2f})"
print(line)
for p in (proc, old):
    if p:
        p.stdin.close()
        p.wait()
if not perf:
    sys.exit(print("perf is not installed (Debian linux-perf): no runtime share"))
data = f"{work}/perf.data"
proc = subprocess.Popen([perf, "record", "-q", "-F", "999", "-o", data, "--", ipc], stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
call("load.tools", {})
remove("2048x1536", 0)
for n in range(1, 6):
    remove("2048x1536", n)
proc.stdin.close()
proc.wait()
report = subprocess.run([perf, "report", "-i", data, "--sort", "dso", "--stdio"], capture_output=True, text=True).stdout
shares = {}
for line in report.splitlines():
    m = re.match(r"\s*([\d.]+)%\s+(\S+)", line)
    if m:
        shares[m.group(2)] = shares.get(m.group(2), 0.0) + float(m.group(1))
runtime = sum(v for k, v in shares.items() if "onnxruntime" in k)
top = ", ".join(f"{k} {v:.1f} %" for k, v in sorted(shares.items(), key=lambda kv: -kv[1])[:6])
print(f"2048x1536, six calls under perf: ONNX Runtime {runtime:.1f} % of the samples ({top})")
PY
