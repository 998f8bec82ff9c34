#!/usr/bin/env python3
"""Size and time of "file.image.png_optimize" against oxipng -o2 (its npm
package, installed here into the work folder: it ships a Linux binary), on
three groups of PNG files, lightly compressed as a program's export would be:

  backgrounds  the SVG wallpapers of /usr/share/backgrounds drawn at 3840 x 2160
  photos       the WebP wallpapers of /usr/share/backgrounds at 2048 x 2048
  icons        every 12th PNG file under /usr/share (icons and images of packages)

Each round gives both tools fresh copies; the console optimises them one
after another in one process (its start-up left out, its time from the first
request to the last reply), oxipng gets the group in one invocation. Rounds
alternate; the medians of wall time are compared, CPU time is shown beside.

How it could flatter us: oxipng's npm build is an old release (4.x, zlib
level 9 trials); a newer oxipng with libdeflate would compress tighter. We
use several threads per image; on a loaded machine the wall ratio moves with
the free cores, the CPU column does not.

With BEFORE=<path of another quillmarsh-ipc> (a build of an earlier
commit), that binary takes part in every round too, and the closing table
gives its time and size beside ours.

    bench/png_optimize/run.py [build-dir] [work-dir] [rounds]

no_larger.py beside it checks the same inputs, with the unit tests' images,
for the same pixels and no more bytes than an earlier build's outputs.
"""
import hashlib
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
IPC = os.path.join(BUILD, "quillmarsh-ipc")
BEFORE = os.environ.get("BEFORE")
BACKGROUNDS = "/usr/share/backgrounds"


def vips(*args):
    return subprocess.run(["vips", *args], capture_output=True).returncode == 0


def corpus():
    groups = {"backgrounds": [], "photos": [], "icons": []}
    src = os.path.join(WORK, "corpus")
    os.makedirs(src)
    seen = set()

    def add(group, data, name):
        digest = hashlib.sha1(data).hexdigest()
        if digest in seen:
            return
        seen.add(digest)
        dest = os.path.join(src, group, name)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        with open(dest, "wb") as f:
            f.write(data)
        groups[group].append(dest)

    tmp = os.path.join(WORK, "tmp.png")
    for root, _, names in os.walk(BACKGROUNDS):
        for n in sorted(names):
            path, stem = os.path.join(root, n), os.path.splitext(n)[0]
            if n.endswith(".svg") and len(groups["backgrounds"]) < 3:
                ok = vips("thumbnail", path, tmp + "[compression=1]", "3840", "--height", "2160", "--size", "force")
                group = "backgrounds"
            elif n.endswith(".webp") and len(groups["photos"]) < 3:
                ok = vips("thumbnail", path, tmp + "[compression=1]", "2048")
                group = "photos"
            else:
                continue
            if ok:
                add(group, open(tmp, "rb").read(), stem + ".png")
    if os.path.exists(tmp):
        os.remove(tmp)
    icons = []
    for root, _, names in os.walk("/usr/share"):
        for n in sorted(names):
            p = os.path.join(root, n)
            if n.lower().endswith(".png") and os.path.isfile(p) and not os.path.islink(p):
                icons.append(p)
    for i, p in enumerate(sorted(icons)[::12]):
        add("icons", open(p, "rb").read(), f"{i:05d}-{os.path.basename(p)}")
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


def run_oxipng(exe, files):
    r0 = os.times()
    t0 = time.monotonic()
    code = subprocess.run([exe, "-o2", "-q", *files], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    wall = time.monotonic() - t0
    r1 = os.times()
    return wall, (r1.children_user - r0.children_user) + (r1.children_system - r0.children_system), 0 if code == 0 else 1


def run_console(files, ipc=IPC):
    home = os.path.join(WORK, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home, SPDLOG_LEVEL="warn")
    p = subprocess.Popen([ipc], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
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
            c0 = open(f"/proc/{p.pid}/stat").read().split(")")[-1].split()
        if "err" in json.loads(p.stdout.readline()):
            failures += 1
    elapsed = time.monotonic() - t0
    p.stdin.close()
    _, _, usage = os.wait4(p.pid, 0)
    tick = os.sysconf("SC_CLK_TCK")
    start_cpu = (int(c0[11]) + int(c0[12])) / tick
    return elapsed, usage.ru_utime + usage.ru_stime - start_cpu, failures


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
    if not shutil.which("vips"):
        sys.exit("vips is needed (Debian libvips-tools)")
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    oxi = oxipng_binary()
    if not oxi:
        sys.exit("oxipng from npm did not install")
    version = subprocess.run([oxi, "--version"], capture_output=True, text=True).stdout.strip()
    groups = corpus()
    print(f"{version}; {ROUNDS} alternating rounds")
    earlier = []
    print(f"{'group':12} {'files':>5} {'input':>11} {'ours':>11} {'oxipng':>11} {'size':>7}"
          f" {'ours s':>8} {'oxi s':>8} {'wall':>6} {'ours cpu':>9} {'oxi cpu':>8} failures")
    for name, files in groups.items():
        if not files:
            continue
        ours, theirs, before = [], [], []
        for _ in range(ROUNDS):
            if BEFORE:
                old = fresh_copy(files, "before")
                before.append(run_console(old, BEFORE))
            qm = fresh_copy(files, "qm")
            ours.append(run_console(qm))
            ox = fresh_copy(files, "ox")
            theirs.append(run_oxipng(oxi, ox))
        q_wall, o_wall = statistics.median(r[0] for r in ours), statistics.median(r[0] for r in theirs)
        q_cpu, o_cpu = statistics.median(r[1] for r in ours), statistics.median(r[1] for r in theirs)
        fails = f"{max(r[2] for r in ours)}/{max(r[2] for r in theirs)}"
        print(f"{name:12} {len(files):5} {size(files):11} {size(qm):11} {size(ox):11} {size(qm) / size(ox):7.4f}"
              f" {q_wall:8.2f} {o_wall:8.2f} {q_wall / o_wall:6.2f} {q_cpu:9.2f} {o_cpu:8.2f} {fails}")
        if BEFORE:
            b_wall = statistics.median(r[0] for r in before)
            earlier.append(f"{name:12} before {b_wall:7.2f} s {size(old):11}  now {q_wall:7.2f} s {size(qm):11}"
                           f"  time {q_wall / b_wall:5.2f}x  size {size(qm) / size(old):6.4f}x"
                           f"  vs oxipng: before {b_wall / o_wall:5.2f}x {size(old) / size(ox):6.4f}")
    for line in earlier:
        print(line)
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
