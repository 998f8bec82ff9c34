#!/usr/bin/env python3
"""Time, CPU time, size and peak memory of "file.image.png_optimize" against
oxipng -o 2 (its npm package, installed here into the work folder: it ships a
Linux binary) and optipng -o2 (Debian optipng, scripts/deps/png_bench.txt),
one file at a time, on three groups of PNG files, lightly compressed as a
program's export would be:

  icons   300 SVG icons of the installed icon themes drawn at 64 x 64
  4k      three SVG wallpapers of /usr/share/backgrounds drawn at 3840 x 2160
  flat    one smooth 8192 x 8192 RGB image (gradients), for peak memory;
          compared with optipng -o2 instead of oxipng (FLAT_ROUNDS rounds)

The console gets one request at a time, each timed from the request's write
to its reply; its CPU time is read from /proc before the first request and
from its rusage at exit (its start-up left out). The tools run once per file,
timed from the start to the exit, CPU time and peak memory from wait4. The
flat image gets a fresh console per run, so its peak memory is its own.
Rounds alternate (before, ours, oxipng, optipng, ...); the medians are shown
with the ratios ours / tool and before / tool.

How it could flatter us: oxipng's npm build is an old release (4.x, zlib
level 9 trials); a newer oxipng with libdeflate would be faster (on smooth
renderings zlib level 9 compresses tighter than libdeflate level 11, so its
sizes would grow towards ours). We use several threads per large image, the tools one (oxipng's
4.x build threads over trials); on a loaded machine the wall ratio moves
with the free cores, the CPU column does not.

With BEFORE=<path of another quillmarsh-ipc> (a build of an earlier
commit), that binary takes part in every round too.

    [FLAT_ROUNDS=n] bench/png_optimize/run.py [build-dir] [work-dir] [rounds]

no_larger.py beside it checks the same inputs, with the unit tests' images,
for the same pixels and no more bytes than an earlier build's outputs.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
WORK = sys.argv[2] if len(sys.argv) > 2 else "/tmp/qm-bench-png-optimize"
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 3
# The flat image's rounds take minutes each for the earlier builds.
FLAT_ROUNDS = int(os.environ.get("FLAT_ROUNDS", ROUNDS))
IPC = os.path.join(BUILD, "quillmarsh-ipc")
BEFORE = os.environ.get("BEFORE")
BACKGROUNDS = "/usr/share/backgrounds"
ICON_THEMES = "/usr/share/icons"
ICONS = 300


def vips(*args):
    return subprocess.run(["vips", *args], capture_output=True).returncode == 0


def corpus():
    src = os.path.join(WORK, "corpus")
    groups = {"icons": [], "4k": [], "flat": []}
    for g in groups:
        os.makedirs(os.path.join(src, g))
    svgs = []
    for root, _, names in os.walk(ICON_THEMES):
        svgs += [os.path.join(root, n) for n in names if n.endswith(".svg")]
    svgs.sort()
    step = max(1, len(svgs) // ICONS)
    for i, path in enumerate(svgs[::step][:ICONS]):
        dest = os.path.join(src, "icons", f"{i:04d}-{os.path.basename(path)[:-4]}.png")
        if subprocess.run(["rsvg-convert", "-w", "64", "-h", "64", "-o", dest, path],
                          capture_output=True).returncode == 0:
            groups["icons"].append(dest)
    for root, _, names in os.walk(BACKGROUNDS):
        for n in sorted(names):
            if n.endswith(".svg") and len(groups["4k"]) < 3:
                dest = os.path.join(src, "4k", n[:-4] + ".png")
                if vips("thumbnail", os.path.join(root, n), dest + "[compression=1]", "3840", "--height", "2160",
                        "--size", "force"):
                    groups["4k"].append(dest)
    # R and G follow x and y, B their sum: 65,536 colours, smooth everywhere.
    tmp = os.path.join(WORK, "xy.v")
    flat = os.path.join(src, "flat", "flat-8192.png")
    steps = [["xyz", tmp, "8192", "8192"], ["linear", tmp, tmp + ".rg.v", "0.03125", "0"],
             ["bandmean", tmp + ".rg.v", tmp + ".b.v"], ["bandjoin", f"{tmp}.rg.v {tmp}.b.v", tmp + ".rgb.v"],
             ["cast", tmp + ".rgb.v", tmp + ".u8.v", "uchar"], ["pngsave", tmp + ".u8.v", flat, "--compression", "1"]]
    if all(vips(*s) for s in steps):
        groups["flat"].append(flat)
    for n in os.listdir(WORK):
        if n.startswith("xy.v"):
            os.remove(os.path.join(WORK, n))
    return groups


def fresh_copy(files, name):
    d = os.path.join(WORK, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    out = []
    for f in files:
        dest = os.path.join(d, os.path.basename(f))
        shutil.copyfile(f, dest)
        out.append(dest)
    return out


def run_tool(argv_of, files):
    """One process a file: summed wall and CPU seconds, the largest peak RSS in MB, failures."""
    wall = cpu = peak = 0.0
    failures = 0
    for f in files:
        t0 = time.monotonic()
        p = subprocess.Popen(argv_of(f), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        wall += time.monotonic() - t0
        cpu += usage.ru_utime + usage.ru_stime
        peak = max(peak, usage.ru_maxrss / 1024)
        failures += status != 0
    return wall, cpu, peak, failures


def run_console(files, ipc=IPC):
    """One console, one request at a time: summed request-to-reply seconds, CPU seconds, peak RSS in MB, failures."""
    home = os.path.join(WORK, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home, SPDLOG_LEVEL="warn")
    p = subprocess.Popen([ipc], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                         text=True, bufsize=1)
    c0 = open(f"/proc/{p.pid}/stat").read().split(")")[-1].split()
    failures = 0
    elapsed = 0.0
    for i, f in enumerate(files):
        params = json.dumps({"input_file": f, "output_file": f})
        line = json.dumps({"id": i, "command": "action_call",
                           "args": {"action": "file.image.png_optimize", "params": params}}) + "\n"
        if i == 0:
            c0 = open(f"/proc/{p.pid}/stat").read().split(")")[-1].split()
        t0 = time.monotonic()
        p.stdin.write(line)
        p.stdin.flush()
        reply = p.stdout.readline()
        elapsed += time.monotonic() - t0
        if "err" in json.loads(reply):
            failures += 1
    p.stdin.close()
    _, _, usage = os.wait4(p.pid, 0)
    tick = os.sysconf("SC_CLK_TCK")
    start_cpu = (int(c0[11]) + int(c0[12])) / tick
    return elapsed, usage.ru_utime + usage.ru_stime - start_cpu, usage.ru_maxrss / 1024, failures


def oxipng_binary():
    d = os.path.join(WORK, "oxipng-npm")
    os.makedirs(d)
    if subprocess.run(["npm", "install", "--prefix", d, "oxipng"], capture_output=True).returncode != 0:
        return None
    for root, _, names in os.walk(os.path.join(d, "node_modules", "oxipng")):
        if "linux" in root and "oxipng" in names:
            path = os.path.join(root, "oxipng")
            os.chmod(path, 0o755)
            if subprocess.run([path, "--version"], capture_output=True).returncode == 0:
                return path
    return None


def size(files):
    return sum(os.path.getsize(f) for f in files)


def main():
    if not os.access(IPC, os.X_OK):
        sys.exit(f"no {IPC}: build first")
    for tool, package in (("vips", "libvips-tools"), ("rsvg-convert", "librsvg2-bin"), ("optipng", "optipng")):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed (Debian {package})")
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    oxi = oxipng_binary()
    if not oxi:
        sys.exit("oxipng from npm did not install")
    version = subprocess.run([oxi, "--version"], capture_output=True, text=True).stdout.strip()
    groups = corpus()
    runners = []
    if BEFORE:
        runners.append(("before", lambda files: run_console(files, BEFORE)))
    runners.append(("ours", run_console))
    runners.append(("oxipng", lambda files: run_tool(lambda f: [oxi, "-o2", "-q", f], files)))
    optipng = ("optipng", lambda files: run_tool(lambda f: ["optipng", "-o2", "-quiet", f], files))
    print(f"{version}; {ROUNDS} alternating rounds; load average {os.getloadavg()}")
    table = {}
    for name, files in groups.items():
        if not files:
            print(f"{name}: no inputs")
            continue
        group_runners = [r for r in runners if r[0] != "oxipng"] + [optipng] if name == "flat" else runners
        results = {r: [] for r, _ in group_runners}
        sizes = {}
        for _ in range(FLAT_ROUNDS if name == "flat" else ROUNDS):
            for r, fn in group_runners:
                copies = fresh_copy(files, r)
                results[r].append(fn(copies))
                sizes[r] = size(copies)
        table[name] = (len(files), size(files), {
            r: (statistics.median(x[0] for x in rs), statistics.median(x[1] for x in rs),
                max(x[2] for x in rs), sizes[r], max(x[3] for x in rs)) for r, rs in results.items()})
    print(f"load average after {os.getloadavg()}")
    print(f"{'group':6} {'tool':8} {'files':>5} {'input':>11} {'output':>11} {'wall s':>8} {'cpu s':>8}"
          f" {'peak MB':>8} fails")
    for name, (count, input_size, rows) in table.items():
        for r, (wall, cpu, peak, out, fails) in rows.items():
            print(f"{name:6} {r:8} {count:5} {input_size:11} {out:11} {wall:8.2f} {cpu:8.2f} {peak:8.0f} {fails}")
    print("ratios (wall, cpu, size, peak memory):")
    for name, (_, _, rows) in table.items():
        for mine in ("ours", "before"):
            for tool in ("oxipng", "optipng"):
                if mine in rows and tool in rows:
                    a, b = rows[mine], rows[tool]
                    print(f"  {name:6} {mine:6} / {tool:7} wall {a[0] / b[0]:5.2f}  cpu {a[1] / b[1]:5.2f}"
                          f"  size {a[3] / b[3]:6.4f}  peak {a[2] / b[2]:5.2f}")
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
