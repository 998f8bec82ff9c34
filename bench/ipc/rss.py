#!/usr/bin/env python3
"""Resident memory of quillmarsh-ipc: idle, and a second after a
"text.regex.find_all" on a 100 MB text and after a "text.split" of a 100 MB
text at every line break (one reply each, read whole before the figure is
taken). Prints VmRSS and VmHWM from /proc for each build given.
How this could flatter us: the text is one ASCII line-broken text, and the
figure is taken after the reply is read, once the call has settled.
  bench/ipc/rss.py build/quillmarsh-ipc [/work/before/quillmarsh-ipc ...] [MB]"""
import json
import os
import random
import subprocess
import sys
import tempfile
import time

args = sys.argv[1:] or ["build/quillmarsh-ipc"]
mb = int(args.pop()) if args and args[-1].isdigit() else 100


def make_text(size):
    rnd = random.Random(7)
    words = "the a of and to in file folder report draft invoice 1234 99 name@example.com notes".split()
    out, n = [], 0
    while n < size:
        line = " ".join(rnd.choice(words) for _ in range(12))
        out.append(line)
        n += len(line) + 1
    return "\n".join(out) + "\n"


def status(pid):
    got = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            if k in ("VmRSS", "VmHWM"):
                got[k] = int(v.split()[0]) / 1024
    return got


text = make_text(mb * 1000 * 1000)
calls = [
    ("after text.regex.find_all", "text.regex.find_all", {"text": text, "pattern": r"[a-z]+@[a-z]+\.com"}),
    ("after text.split", "text.split", {"text": text, "separator": "\n"}),
]
for binary in args:
    work = tempfile.mkdtemp(prefix="qm-rss-")
    env = dict(os.environ, HOME=work, XDG_DATA_HOME=os.path.join(work, "data"), SPDLOG_LEVEL="warn")
    p = subprocess.Popen([os.path.abspath(binary)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env)

    def ask(i, action, params):
        line = json.dumps({"id": i, "command": "action_call", "args": {"action": action, "params": json.dumps(params)}})
        p.stdin.write((line + "\n").encode())
        p.stdin.flush()
        reply = json.loads(p.stdout.readline())
        if "ok" not in reply:
            sys.exit(f"{binary}: {str(reply)[:200]}")

    ask(0, "is.dev", {})
    time.sleep(1)
    figures = [("idle", status(p.pid))]
    for i, (label, action, params) in enumerate(calls, 1):
        ask(i, action, params)
        time.sleep(1)
        figures.append((label, status(p.pid)))
    p.stdin.close()
    p.wait()
    subprocess.run(["rm", "-rf", work], check=False)
    print(f"{binary} ({mb} MB texts): " + ", ".join(f"{k} {v['VmRSS']:.0f} MB" for k, v in figures) +
          f"; peak {figures[-1][1]['VmHWM']:.0f} MB")
