#!/usr/bin/env python3
""""text.regex.find_all" on a 10 MB text through quillmarsh-ipc against `rg -o`
and `grep -oP` on the same text in a file, for an e-mail pattern, `\\d+` and a
pattern with no match; alternating rounds, medians and ratios.
The console is started once and answers a first call before the clock runs;
the clock stops when the reply line has arrived (the client encodes its
request and decodes the reply outside the timing).
  bench/regex/run.py [path/to/quillmarsh-ipc] [rounds]   (SPDLOG_LEVEL, default info)"""
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

ipc_bin = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/quillmarsh-ipc")
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
level = os.environ.get("SPDLOG_LEVEL", "info")

PATTERNS = [
    ("e-mail", r"[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}"),
    ("digits", r"\d+"),
    ("no match", r"zq[xj]{3}v"),
]


def make_text(size):
    rnd = random.Random(7)
    words = ("the a of and to in file folder report draft invoice meeting über café naïve "
             "project quarterly final version archive photo music notes list").split()
    out, n, col = [], 0, 0
    while n < size:
        r = rnd.random()
        if r < 0.01:
            w = f"{rnd.choice(words)}.{rnd.choice(words)}{rnd.randint(1, 99)}@example{rnd.randint(1, 9)}.com"
        elif r < 0.08:
            w = str(rnd.randint(0, 10 ** rnd.randint(1, 7)))
        else:
            w = rnd.choice(words)
        if col > 72:
            out.append("\n")
            col = 0
        elif col:
            out.append(" ")
        out.append(w)
        col += len(w) + 1
        n += len(w.encode()) + 1
    return "".join(out) + "\n"


def main():
    work = tempfile.mkdtemp(prefix="qm-regex-")
    text = make_text(10 * 1000 * 1000)
    path = os.path.join(work, "text.txt")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    env = dict(os.environ, HOME=work, XDG_DATA_HOME=os.path.join(work, "data"), SPDLOG_LEVEL=level)
    ipc = subprocess.Popen([ipc_bin], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, env=env)

    def call(i, pattern):
        params = json.dumps({"text": text, "pattern": pattern}, ensure_ascii=False)
        line = json.dumps({"id": i, "command": "action_call",
                           "args": {"action": "text.regex.find_all", "params": params}}, ensure_ascii=False)
        return (line + "\n").encode()

    def ask(request):
        start = time.perf_counter()
        ipc.stdin.write(request)
        ipc.stdin.flush()
        reply = ipc.stdout.readline()
        seconds = time.perf_counter() - start  # up to the reply line: the client's JSON decoding is not timed
        r = json.loads(reply)
        if "ok" not in r:
            sys.exit(f"quillmarsh-ipc: {r}")
        return seconds, len(json.loads(r["ok"])["content"])

    def tool(argv):
        start = time.perf_counter()
        out = subprocess.run(argv, stdout=subprocess.PIPE, check=False).stdout
        return time.perf_counter() - start, out.count(b"\n")

    print(f"text: {len(text.encode()) / 1e6:.1f} MB, {rounds} rounds, quillmarsh-ipc at {level}; medians:")
    ask(call(0, "x"))
    for name, pattern in PATTERNS:
        request = call(1, pattern)  # built once: the client's own JSON encoding is not timed
        times = {"qm": [], "rg": [], "grep": []}
        counts = {}
        for r in range(rounds):
            order = ["qm", "rg", "grep"] if r % 2 == 0 else ["grep", "rg", "qm"]
            for who in order:
                if who == "qm":
                    t, n = ask(request)
                elif who == "rg":
                    t, n = tool(["rg", "-o", "--no-filename", "--no-line-number", pattern, path])
                else:
                    t, n = tool(["grep", "-oP", pattern, path])
                times[who].append(t)
                counts[who] = n
        qm, rg, gp = (statistics.median(times[k]) for k in ("qm", "rg", "grep"))
        print(f"{name:9} matches {counts['qm']:7} (rg {counts['rg']}, grep {counts['grep']})  "
              f"quillmarsh {qm * 1000:7.1f} ms  rg -o {rg * 1000:6.1f} ms  grep -oP {gp * 1000:6.1f} ms  "
              f"ratio vs rg {qm / rg:5.2f}  vs grep {qm / gp:5.2f}")
    ipc.stdin.close()
    ipc.wait()
    subprocess.run(["rm", "-rf", work], check=False)


main()
