#!/usr/bin/env python3
""""text.regex.find_all" on texts of 72-column lines (words, numbers, a few
addresses, accents) of 20 MB and 100 MB through quillmarsh-ipc against `rg -o`
(and `grep -oP`) on the same text in a file, for an address pattern, a
pattern that never matches and one with many matches (numbers); alternating rounds, medians and ratios.
The console is started once and answers one small call (a text of a few bytes)
before the clock runs, so the first timed call on the long text pays what a
first call pays (its time is also printed apart); the clock runs from the
request's write to the reply line's arrival (the client encodes its request and
decodes the reply outside the timing), and the console's CPU-seconds over the
same span (from /proc) stand beside the wall time; rg's are its own rusage.
Rounds alternate the order before, after, rg, then the reverse.
How this could flatter us: rg and grep are timed as whole processes (start-up
and reading the file included) while the console is already running and gets
the text from a pipe; rg's output goes to a pipe, ours is one JSON line. Every
line break of the text is an escape in the request, so the escape path is the
one measured. A long search runs on all cores once it is found to take a
while, while rg searches one file on one core: with fewer free cores the
address and digits rows grow.
  bench/regex/run.py [path/to/quillmarsh-ipc] [rounds] [sizes in MB, e.g. 20,100]
  (SPDLOG_LEVEL, default info; QM_BENCH_GREP=1 adds grep -oP; BEFORE=<quillmarsh-ipc>
  times an earlier build in the same rounds)"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ipc_bin = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/quillmarsh-ipc")
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
sizes = [int(x) for x in (sys.argv[3] if len(sys.argv) > 3 else "20,100").split(",")]
with_grep = os.environ.get("QM_BENCH_GREP") == "1"
level = os.environ.get("SPDLOG_LEVEL", "info")
before_bin = os.environ.get("BEFORE")  # another build's quillmarsh-ipc, timed in the same rounds

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from regex_text import PATTERNS, make_text  # noqa: E402
from rounds import Console  # noqa: E402


def ensure_rg():
    if shutil.which("rg"):
        return
    # Debian's ripgrep, for the bench only.
    subprocess.run(["sudo", "-n", "apt-get", "install", "-y", "ripgrep"], check=False)
    if not shutil.which("rg"):
        sys.exit("rg not found: apt-get install ripgrep")


def run_size(size_mb):
    work = tempfile.mkdtemp(prefix="qm-regex-")
    text = make_text(size_mb * 1000 * 1000)
    path = os.path.join(work, "text.txt")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    env = {"SPDLOG_LEVEL": level}
    consoles = {"qm": Console(ipc_bin, env)}
    if before_bin:
        consoles["before"] = Console(before_bin, env)

    def call(i, pattern):
        params = json.dumps({"text": text, "pattern": pattern}, ensure_ascii=False)
        line = json.dumps({"id": i, "command": "action_call",
                           "args": {"action": "text.regex.find_all", "params": params}}, ensure_ascii=False)
        return (line + "\n").encode()

    def ask(request, who="qm"):
        seconds, cpu, reply = consoles[who].send(request)  # the client's JSON decoding is not timed
        r = json.loads(reply)
        if "ok" not in r and who == "before":
            return seconds, cpu, "failed: " + r.get("err", "")[:60]  # an earlier build may refuse a long search
        if "ok" not in r:
            sys.exit(f"quillmarsh-ipc: {r}")
        return seconds, cpu, len(json.loads(r["ok"])["content"])

    def tool(argv):
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE)
        out = proc.stdout.read()
        _, _, usage = os.wait4(proc.pid, 0)
        seconds = time.perf_counter() - start
        return seconds, usage.ru_utime + usage.ru_stime, out.count(b"\n")

    who_all = (["before"] if before_bin else []) + ["qm", "rg"] + (["grep"] if with_grep else [])
    print(f"text: {len(text.encode()) / 1e6:.1f} MB of {text.count(chr(10))} lines, {rounds} rounds, "
          f"quillmarsh-ipc at {level}, load average {os.getloadavg()[0]:.1f}; medians (wall ms / CPU s):")
    warm = (json.dumps({"id": 0, "command": "action_call", "args": {"action": "text.regex.find_all", "params":
            json.dumps({"text": "a b@c.de 1", "pattern": "x"})}}) + "\n").encode()
    for who in consoles:
        ask(warm, who)
    first = {}
    for name, pattern in PATTERNS:
        request = call(1, pattern)  # built once: the client's own JSON encoding is not timed
        times = {k: [] for k in who_all}
        cpus = {k: [] for k in who_all}
        counts = {}
        for r in range(rounds):
            for who in (who_all if r % 2 == 0 else who_all[::-1]):
                if who in consoles:
                    t, c, n = ask(request, who)
                    first.setdefault(who, t)
                elif who == "rg":
                    t, c, n = tool(["rg", "-o", "--no-filename", "--no-line-number", pattern, path])
                else:
                    t, c, n = tool(["grep", "-oP", pattern, path])
                times[who].append(t)
                cpus[who].append(c)
                counts[who] = n
        med = {k: statistics.median(v) for k, v in times.items()}
        cpu = {k: statistics.median(v) for k, v in cpus.items()}

        def shown(who, label):
            return f"{label} {med[who] * 1000:7.1f} ms {cpu[who]:5.2f} s"

        line = (f"{size_mb:4} MB {name:9} matches {counts['qm']:7} (rg {counts['rg']})  "
                f"{shown('qm', 'after')}  {shown('rg', 'rg -o')}  "
                f"after/rg {med['qm'] / med['rg']:5.2f} (CPU {cpu['qm'] / max(cpu['rg'], 1e-3):5.2f})")
        if before_bin:
            line += (f"  {shown('before', 'before')}  before/rg {med['before'] / med['rg']:5.2f} "
                     f"(CPU {cpu['before'] / max(cpu['rg'], 1e-3):5.2f})")
            if isinstance(counts["before"], str):
                line += f" ({counts['before']})"
        if with_grep:
            line += f"  {shown('grep', 'grep -oP')}  after/grep {med['qm'] / med['grep']:5.2f}"
        print(line, flush=True)
    print(f"{size_mb:4} MB first timed call (after a small one): " +
          "  ".join(f"{who} {t * 1000:.1f} ms" for who, t in first.items()), flush=True)
    for console in consoles.values():
        console.close()
    subprocess.run(["rm", "-rf", work], check=False)


def main():
    ensure_rg()
    for size in sizes:
        run_size(size)


main()
