#!/usr/bin/env python3
"""Start-to-exit of quillmarsh-ipc on empty input: the whole start-up (PATH
import from the login shell, logger, settings, version stored) and the exit,
timed as a process from its start to its end, with its CPU-seconds (user and
system, its waited-for children included) from its rusage. Each build keeps
one home for all its runs, made by an untimed first run, so every timed run
starts on settings that exist. Rounds alternate the order of the rows.
Beside each build, the same build with GLIBC_TUNABLES already holding
glibc.malloc.hugetlb=1 (an earlier build started itself again unless it did).
How this could flatter us: nothing else runs in the console, and the login
shell that PATH is read from is the machine's own.
  bench/startup/console_exit.py [rounds] label=path/to/quillmarsh-ipc ...
  (default: after=build/quillmarsh-ipc; BEFORE=<quillmarsh-ipc> adds before)"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from rounds import run_tool  # noqa: E402

args = sys.argv[1:]
rounds = int(args.pop(0)) if args and args[0].isdigit() else 30
builds = [a.split("=", 1) for a in args] or [["after", "build/quillmarsh-ipc"]]
if os.environ.get("BEFORE"):
    builds.insert(0, ["before", os.environ["BEFORE"]])
PAGES = "glibc.malloc.hugetlb=1"

rows = []
for label, binary in builds:
    home = tempfile.mkdtemp(prefix="qm-bench-exit.")
    os.makedirs(f"{home}/data")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", SPDLOG_LEVEL="warn")
    env.pop("GLIBC_TUNABLES", None)
    rows.append({"label": label, "binary": os.path.abspath(binary), "env": env, "home": home, "wall": [], "cpu": []})
    rows.append({"label": f"{label}, tunable set", "binary": os.path.abspath(binary),
                 "env": dict(env, GLIBC_TUNABLES=PAGES), "home": None, "wall": [], "cpu": []})


def run(row):
    return run_tool([row["binary"]], stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=row["env"])


for row in rows:
    run(row)  # makes the settings; untimed
for r in range(rounds):
    for row in rows if r % 2 == 0 else reversed(rows):
        wall, cpu = run(row)
        row["wall"].append(wall)
        row["cpu"].append(cpu)

load = open("/proc/loadavg").read().split()[:3]
print(f"quillmarsh-ipc start to exit on empty input, {rounds} alternating rounds, medians; load average {' '.join(load)}")
for row in rows:
    row["w"] = statistics.median(row["wall"])
    row["c"] = statistics.median(row["cpu"])
    print(f"  {row['label']:<24} {row['w'] * 1000:7.1f} ms wall  {row['c']:.3f} CPU-s   {row['binary']}")
first = rows[0]
for row in rows[1:]:
    print(f"  {row['label']} / {first['label']}: wall {row['w'] / first['w']:.2f}, CPU-s {row['c'] / first['c']:.2f}")
for row in rows:
    if row["home"]:
        shutil.rmtree(row["home"], ignore_errors=True)
