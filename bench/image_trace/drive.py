#!/usr/bin/env python3
"""Times file.image_to_svg per request in long-running quillmarsh-ipc consoles
(from writing the request line to reading its reply) and potrace per file (one
process each), in alternating rounds; prints the medians per image and mode.

usage: drive.py ROUNDS WORKDIR NAME=IPC [NAME=IPC ...]
WORKDIR/in holds img*.png and the matching img*.pbm for potrace."""
import glob, json, os, statistics, subprocess, sys, tempfile, time

rounds, work = int(sys.argv[1]), sys.argv[2]
builds = [a.split("=", 1) for a in sys.argv[3:]]
images = sorted(glob.glob(os.path.join(work, "in", "img*.png")))
home = tempfile.mkdtemp()
env = dict(os.environ, HOME=home, XDG_DATA_HOME=home, SPDLOG_LEVEL="warn")


class Console:
    def __init__(self, path):
        self.p = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)
        self.n = 0

    def call(self, action, params):
        self.n += 1
        line = json.dumps({"id": self.n, "command": "action_call",
                           "args": {"action": action, "params": json.dumps(params)}})
        t0 = time.perf_counter()
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        reply = json.loads(self.p.stdout.readline())
        t = time.perf_counter() - t0
        if "err" in reply:
            sys.exit(f"{action} failed: {reply['err']}")
        return t


consoles = {name: Console(path) for name, path in builds}
for c in consoles.values():  # libraries loaded before the clock runs
    c.call("text.split", {"text": "a", "separator": ","})
times = {}
for _ in range(rounds):
    for img in images:
        stem = os.path.splitext(os.path.basename(img))[0]
        pbm = os.path.join(work, "in", stem + ".pbm")
        t0 = time.perf_counter()
        subprocess.run(["potrace", "-s", "-t", "15", "-o", os.path.join(work, "potrace", stem + ".svg"), pbm], check=True)
        times.setdefault((stem, "potrace"), []).append(time.perf_counter() - t0)
        for mode in ("bw", "colour"):
            for name, c in consoles.items():
                out = os.path.join(work, "ours", f"{stem}.{name}.{mode}.svg")
                t = c.call("file.image_to_svg", {"input_file": img, "output_file": out, "color_colorful": mode == "colour"})
                times.setdefault((stem, name + " " + mode), []).append(t)
for c in consoles.values():
    c.p.stdin.close()
    c.p.wait()

med = {k: statistics.median(v) for k, v in times.items()}
names = [n for n, _ in builds]
print(f"medians of {rounds} rounds, seconds; ratio = ours / potrace")
head = f"{'image':7} {'MP':>6} {'potrace':>8}"
for n in names:
    head += f" | {n + ' b/w':>13} {'ratio':>6} {n + ' colour':>13} {'ratio':>6}"
print(head)
total = {}
for img in images:
    stem = os.path.splitext(os.path.basename(img))[0]
    with open(img, "rb") as f:
        f.seek(16)
        w, h = int.from_bytes(f.read(4), "big"), int.from_bytes(f.read(4), "big")
    pot = med[(stem, "potrace")]
    row = f"{stem:7} {w * h / 1e6:6.2f} {pot:8.3f}"
    total["potrace"] = total.get("potrace", 0) + pot
    for n in names:
        bw, col = med[(stem, n + " bw")], med[(stem, n + " colour")]
        total[n + " bw"] = total.get(n + " bw", 0) + bw
        total[n + " colour"] = total.get(n + " colour", 0) + col
        row += f" | {bw:13.3f} {bw / pot:6.2f} {col:13.3f} {col / pot:6.2f}"
    print(row)
row = f"{'all':7} {'':6} {total['potrace']:8.3f}"
for n in names:
    bw, col = total[n + " bw"], total[n + " colour"]
    row += f" | {bw:13.3f} {bw / total['potrace']:6.2f} {col:13.3f} {col / total['potrace']:6.2f}"
print(row)
