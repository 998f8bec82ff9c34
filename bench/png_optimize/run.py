#!/usr/bin/env python3
"""Total size and time of "file.image.png_optimize" against `optipng -o2` and,
when the npm package installs, oxipng -o2, on the same corpus in one run.

The corpus is every PNG file under /usr/share (icons and images of Debian
packages) plus the photos of /usr/share/backgrounds converted to PNG with
vips. Each tool works on its own copy, one file after another; the console's
time runs from its first request to its last reply (its start-up left out).

    bench/png_optimize/run.py [build-dir] [work-dir]
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
WORK = sys.argv[2] if len(sys.argv) > 2 else "/tmp/qm-bench-png-optimize"
IPC = os.path.join(BUILD, "quillmarsh-ipc")


def corpus():
    shutil.rmtree(WORK, ignore_errors=True)
    src = os.path.join(WORK, "corpus")
    os.makedirs(src)
    seen = set()
    files = []

    def add(path, name):
        data = open(path, "rb").read()
        digest = hashlib.sha1(data).hexdigest()
        if digest in seen:
            return
        seen.add(digest)
        dest = os.path.join(src, f"{len(files):05d}-{name}")
        with open(dest, "wb") as f:
            f.write(data)
        files.append(dest)

    for root, _, names in os.walk("/usr/share"):
        for n in sorted(names):
            p = os.path.join(root, n)
            if n.lower().endswith(".png") and os.path.isfile(p) and not os.path.islink(p):
                add(p, n)
    photos = []
    if shutil.which("vips"):
        for root, _, names in os.walk("/usr/share/backgrounds"):
            for n in sorted(names):
                if n.lower().endswith((".jpg", ".jpeg", ".webp")):
                    out = os.path.join(WORK, os.path.splitext(n)[0] + ".png")
                    if subprocess.run(["vips", "copy", os.path.join(root, n), out + "[compression=1]"],
                                      capture_output=True).returncode == 0:
                        add(out, os.path.basename(out))
                        photos.append(files[-1])
                        os.remove(out)
    return files, set(photos)


def copy_corpus(files, name):
    d = os.path.join(WORK, name)
    os.makedirs(d)
    out = []
    for f in files:
        dest = os.path.join(d, os.path.basename(f))
        shutil.copyfile(f, dest)
        out.append(dest)
    return out


def run_each(cmd, files):
    failures = 0
    t0 = time.monotonic()
    r0 = os.times()
    for f in files:
        if subprocess.run(cmd + [f], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            failures += 1
    r1 = os.times()
    return time.monotonic() - t0, (r1.children_user - r0.children_user) + (r1.children_system - r0.children_system), failures


def run_console(files):
    home = os.path.join(WORK, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home, SPDLOG_LEVEL="warn")
    p = subprocess.Popen([IPC], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                         text=True, bufsize=1)
    failures = 0
    t0 = None
    for i, f in enumerate(files):
        params = json.dumps({"input_file": f, "output_file": f})
        p.stdin.write(json.dumps({"id": i, "command": "action_call",
                                  "args": {"action": "file.image.png_optimize", "params": params}}) + "\n")
        p.stdin.flush()
        if t0 is None:
            t0 = time.monotonic()
        reply = json.loads(p.stdout.readline())
        if "err" in reply:
            failures += 1
    elapsed = time.monotonic() - t0
    p.stdin.close()
    _, _, usage = os.wait4(p.pid, 0)
    return elapsed, usage.ru_utime + usage.ru_stime, failures


def total(files, subset=None):
    return sum(os.path.getsize(f) for i, f in enumerate(files) if subset is None or i in subset)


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


def main():
    if not os.access(IPC, os.X_OK):
        sys.exit(f"no {IPC}: build first")
    files, photos = corpus()
    photo_idx = {i for i, f in enumerate(files) if f in photos}
    before = total(files)
    print(f"corpus: {len(files)} files, {before} bytes ({len(photos)} photos, {total(files, photo_idx)} bytes)")
    rows = []
    qm = copy_corpus(files, "quillmarsh")
    rows.append(("file.image.png_optimize", qm, *run_console(qm)))
    opt = copy_corpus(files, "optipng")
    rows.append(("optipng -o2", opt, *run_each(["optipng", "-o2", "-quiet"], opt)))
    oxi = oxipng_binary()
    if oxi:
        ox = copy_corpus(files, "oxipng")
        rows.append(("oxipng -o2 (npm)", ox, *run_each([oxi, "-o2", "-q"], ox)))
    else:
        print("oxipng from npm did not install; left out")
    print(f"{'tool':26} {'bytes':>12} {'photos':>12} {'wall s':>8} {'cpu s':>8} failures")
    for name, out, wall, cpu, failures in rows:
        print(f"{name:26} {total(out):12} {total(out, photo_idx):12} {wall:8.2f} {cpu:8.2f} {failures}")
    q = rows[0]
    for other in rows[1:]:
        print(f"ratio to {other[0]}: size {total(q[1]) / total(other[1]):.4f} (photos {total(q[1], photo_idx) / max(1, total(other[1], photo_idx)):.4f}),"
              f" wall {q[2] / other[2]:.2f}, cpu {q[3] / other[3]:.2f}")
    shutil.rmtree(WORK, ignore_errors=True)


main()
