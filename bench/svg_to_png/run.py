#!/usr/bin/env python3
"""Time of "file.svg_to_png" against rsvg-convert on the SVG icons of an icon
theme (Adwaita, else hicolor), at the icons' own size and at 256 × 256.

rsvg-convert runs once per file, as a script would call it; the console runs
the requests one after another in one process, its time from the first
request to the last reply (its start-up left out).

    bench/svg_to_png/run.py [build-dir] [work-dir]
"""
import json
import os
import shutil
import subprocess
import sys
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
WORK = sys.argv[2] if len(sys.argv) > 2 else "/tmp/qm-bench-svg-to-png"
IPC = os.path.join(BUILD, "quillmarsh-ipc")


def icons():
    for theme in ("/usr/share/icons/Adwaita", "/usr/share/icons/hicolor"):
        found = sorted(os.path.join(r, n) for r, _, ns in os.walk(theme) for n in ns
                       if n.endswith(".svg") and not os.path.islink(os.path.join(r, n)))
        if found:
            return theme, found
    sys.exit("no icon theme with SVG icons")


def run_rsvg(files, out, size):
    t0 = time.monotonic()
    failures = 0
    for i, f in enumerate(files):
        cmd = ["rsvg-convert", "-o", os.path.join(out, f"{i}.png")]
        if size:
            cmd += ["-w", str(size), "-h", str(size)]
        if subprocess.run(cmd + [f], stderr=subprocess.DEVNULL).returncode != 0:
            failures += 1
    return time.monotonic() - t0, failures


def run_console(files, out, size):
    home = os.path.join(WORK, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home, SPDLOG_LEVEL="warn")
    p = subprocess.Popen([IPC], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                         text=True, bufsize=1)
    t0 = None
    failures = 0
    for i, f in enumerate(files):
        params = json.dumps({"input_file": f, "output_file": os.path.join(out, f"{i}.png"), "width": size, "height": size})
        p.stdin.write(json.dumps({"id": i, "command": "action_call",
                                  "args": {"action": "file.svg_to_png", "params": params}}) + "\n")
        p.stdin.flush()
        if t0 is None:
            t0 = time.monotonic()
        if "err" in json.loads(p.stdout.readline()):
            failures += 1
    elapsed = time.monotonic() - t0
    p.stdin.close()
    p.wait()
    return elapsed, failures


def main():
    if not os.access(IPC, os.X_OK):
        sys.exit(f"no {IPC}: build first")
    theme, files = icons()
    print(f"{len(files)} SVG icons of {theme}")
    for size in (0, 256):
        shutil.rmtree(WORK, ignore_errors=True)
        for d in ("qm", "rsvg"):
            os.makedirs(os.path.join(WORK, d))
        qm, qf = run_console(files, os.path.join(WORK, "qm"), size)
        rs, rf = run_rsvg(files, os.path.join(WORK, "rsvg"), size)
        label = "own size" if size == 0 else f"{size} x {size}"
        print(f"{label:10} file.svg_to_png {qm:7.2f} s ({qf} failed)  rsvg-convert {rs:7.2f} s ({rf} failed)  ratio {qm / rs:.2f}")
    shutil.rmtree(WORK, ignore_errors=True)


main()
