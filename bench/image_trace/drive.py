#!/usr/bin/env python3
"""Times file.image_to_svg per request in long-running quillmarsh-ipc consoles
(from writing the request line to reading its reply) and potrace per file (one
process each), in alternating rounds (the builds in the order given, then
potrace, image by image); prints the medians of wall and CPU seconds per image
and mode. A console's CPU seconds are its process's user and system time
across the call; potrace's are those of its process.

usage: drive.py ROUNDS WORKDIR NAME=IPC [NAME=IPC ...]
WORKDIR/in holds img*.png and the matching img*.pbm for potrace."""
import glob, json, os, statistics, subprocess, sys, tempfile, time

rounds, work = int(sys.argv[1]), sys.argv[2]
builds = [a.split("=", 1) for a in sys.argv[3:]]
images = sorted(glob.glob(os.path.join(work, "in", "img*.png")))
home = tempfile.mkdtemp()
env = dict(os.environ, HOME=home, XDG_DATA_HOME=home, SPDLOG_LEVEL="warn")
tick = os.sysconf("SC_CLK_TCK")


def cpu_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick  # utime, stime


class Console:
    def __init__(self, path):
        self.p = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)
        self.n = 0

    def call(self, action, params):
        self.n += 1
        line = json.dumps({"id": self.n, "command": "action_call",
                           "args": {"action": action, "params": json.dumps(params)}})
        c0 = cpu_of(self.p.pid)
        t0 = time.perf_counter()
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        reply = json.loads(self.p.stdout.readline())
        t = time.perf_counter() - t0
        c = cpu_of(self.p.pid) - c0
        if "err" in reply:
            sys.exit(f"{action} failed: {reply['err']}")
        return t, c


def potrace(pbm, svg):
    t0 = time.perf_counter()
    p = subprocess.Popen(["potrace", "-s", "-t", "15", "-o", svg, pbm])
    _, status, usage = os.wait4(p.pid, 0)
    t = time.perf_counter() - t0
    if status != 0:
        sys.exit(f"potrace failed on {pbm}")
    return t, usage.ru_utime + usage.ru_stime


consoles = {name: Console(path) for name, path in builds}
for c in consoles.values():  # libraries loaded before the clock runs
    c.call("text.split", {"text": "a", "separator": ","})
times = {}
for _ in range(rounds):
    for img in images:
        stem = os.path.splitext(os.path.basename(img))[0]
        for mode in ("bw", "colour"):
            for name, c in consoles.items():
                out = os.path.join(work, "ours", f"{stem}.{name}.{mode}.svg")
                t = c.call("file.image_to_svg", {"input_file": img, "output_file": out, "color_colorful": mode == "colour"})
                times.setdefault((stem, name + " " + mode), []).append(t)
        pbm = os.path.join(work, "in", stem + ".pbm")
        times.setdefault((stem, "potrace"), []).append(potrace(pbm, os.path.join(work, "potrace", stem + ".svg")))
for c in consoles.values():
    c.p.stdin.close()
    c.p.wait()

wall = {k: statistics.median(t for t, _ in v) for k, v in times.items()}
cpu = {k: statistics.median(c for _, c in v) for k, v in times.items()}
names = [n for n, _ in builds]
print(f"medians of {rounds} rounds, wall seconds (CPU seconds); ratio = ours / potrace, wall (CPU)")
print(f"load average at the end: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
head = f"{'image':7} {'MP':>6} {'potrace':>14}"
for n in names:
    head += f" | {n + ' b/w':>14} {'ratio':>11} {n + ' colour':>14} {'ratio':>11}"
print(head)


def cell(k):
    return f"{wall[k]:6.3f} ({cpu[k]:5.3f})"


def ratio(w, c, pw, pc):
    return f"{w / pw:4.2f} ({c / pc if pc else float('inf'):4.2f})"


total = {}
worst = {}
for img in images:
    stem = os.path.splitext(os.path.basename(img))[0]
    with open(img, "rb") as f:
        f.seek(16)
        w, h = int.from_bytes(f.read(4), "big"), int.from_bytes(f.read(4), "big")
    pk = (stem, "potrace")
    row = f"{stem:7} {w * h / 1e6:6.2f} {cell(pk):>14}"
    for k in ("potrace",) + tuple(n + m for n in names for m in (" bw", " colour")):
        key = pk if k == "potrace" else (stem, k)
        tw, tc = total.get(k, (0, 0))
        total[k] = (tw + wall[key], tc + cpu[key])
    for n in names:
        for m in (" bw", " colour"):
            r = wall[(stem, n + m)] / wall[pk]
            if r > worst.get(n + m, (0, ""))[0]:
                worst[n + m] = (r, stem)
        row += f" | {cell((stem, n + ' bw')):>14} {ratio(wall[(stem, n + ' bw')], cpu[(stem, n + ' bw')], wall[pk], cpu[pk]):>11}"
        row += f" {cell((stem, n + ' colour')):>14} {ratio(wall[(stem, n + ' colour')], cpu[(stem, n + ' colour')], wall[pk], cpu[pk]):>11}"
    print(row)
pw, pc = total["potrace"]
row = f"{'all':7} {'':6} {pw:6.3f} ({pc:5.3f})"
for n in names:
    for m in (" bw", " colour"):
        tw, tc = total[n + m]
        row += f" | {tw:6.3f} ({tc:5.3f}) {ratio(tw, tc, pw, pc):>11}"
print(row)
for n in names:
    for m in (" bw", " colour"):
        r, stem = worst[n + m]
        print(f"worst wall ratio, {n}{m}: {r:.2f} ({stem})")
