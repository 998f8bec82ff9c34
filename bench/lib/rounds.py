"""Alternating rounds for the benches: one running quillmarsh-ipc per build
(started up before any timing), each call timed from the request's write to
its reply line, with the console's CPU-seconds over the same span; the
command-line tool timed as a process, with its CPU-seconds (its children's
included). Rounds alternate (before, after, tool; after, tool, before; ...);
the report gives medians and ratios.

    import sys; sys.path.insert(0, "bench/lib"); import rounds
"""
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time

TICK = os.sysconf("SC_CLK_TCK")


def cpu_of(pid):
    """User and system CPU-seconds of a running process, every thread and every waited-for child."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return sum(int(v) for v in fields[11:15]) / TICK


class Console:
    """One quillmarsh-ipc in a fresh home, answering one call at a time.
    `env` adds to the environment; a name given None is left out of it."""

    def __init__(self, binary, env=None):
        self.home = tempfile.mkdtemp(prefix="qm-bench-home.")
        os.makedirs(f"{self.home}/data")
        full = dict(os.environ, HOME=self.home, XDG_DATA_HOME=f"{self.home}/data", **(env or {}))
        full = {k: v for k, v in full.items() if v is not None}
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=full)
        self.next_id = 0
        self.call("is.dev", {})  # its start-up is over before the first timed call

    def send(self, line):
        """(wall seconds, CPU-seconds, reply bytes) of one request line (bytes,
        built beforehand), from its write to the reply line."""
        c0 = cpu_of(self.proc.pid)
        t0 = time.perf_counter()
        self.proc.stdin.write(line)
        self.proc.stdin.flush()
        reply = self.proc.stdout.readline()
        t1 = time.perf_counter()
        return t1 - t0, cpu_of(self.proc.pid) - c0, reply

    def call(self, action, params):
        """(wall seconds, CPU-seconds, reply text) of one action_call."""
        self.next_id += 1
        line = json.dumps({"id": self.next_id, "command": "action_call",
                           "args": {"action": action, "params": json.dumps(params)}}) + "\n"
        wall, cpu, reply = self.send(line.encode())
        answer = json.loads(reply) if reply else {"err": "the console ended"}
        if "ok" not in answer:
            raise SystemExit(f"{action} failed: {answer.get('err')}")
        return wall, cpu, answer["ok"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def run_tool(argv, **kw):
    """(wall seconds, CPU-seconds) of one program run to its end; it must succeed."""
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, **kw)
    _, status, usage = os.wait4(p.pid, 0)
    t1 = time.perf_counter()
    if status != 0:
        raise SystemExit(f"{argv[0]} failed: status {status}")
    return t1 - t0, usage.ru_utime + usage.ru_stime


def consoles(after, env=None):
    """The consoles to compare: BEFORE=<quillmarsh-ipc> adds the earlier build."""
    out = []
    before = os.environ.get("BEFORE")
    if before:
        out.append(("before", Console(before, env)))
    out.append(("after", Console(after, env)))
    return out


def call_entries(after, name, action, params, env=None):
    """One round entry per console, "<name> (before)" and "<name> (after)",
    each calling the action, and the pair that report() compares."""
    entries = [(f"{name} ({label})", lambda c=console: c.call(action, params)) for label, console in consoles(after, env)]
    return entries, [(name, f"{name} (after)", f"{name} (before)")]


def alternate(count, entries, prepare=None):
    """Runs each (label, fn) once per round, `count` rounds; fn() answers
    (wall, cpu[, ...]); prepare(label) runs untimed before each. Answers label -> runs.
    Each round starts one entry further on (before, after, tool; after, tool,
    before; ...), since the run that follows another's large write is slowed
    by it, whoever runs there."""
    runs = {label: [] for label, _ in entries}
    for r in range(count):
        for label, fn in entries[r % len(entries):] + entries[:r % len(entries)]:
            if prepare:
                prepare(label)
            runs[label].append(fn()[:2])
    return runs


def medians(runs):
    return {label: (statistics.median(w for w, _ in r), statistics.median(c for _, c in r)) for label, r in runs.items()}


def report(title, runs, tools, pairs=()):
    """Prints medians and each row's wall ratio to each tool; `pairs` holds
    (name, after label, before label) of rows whose after/before ratios are printed."""
    m = medians(runs)
    load = " ".join(f"{v:.2f}" for v in os.getloadavg())
    count = max(len(r) for r in runs.values())
    print(f"{title}: medians of {count} alternating rounds, load average {load}")
    width = max(len(label) for label in m) + 2
    print(f"{'':{width}} {'wall s':>9} {'CPU s':>8}" + "".join(f"  ratio to {t}" for t in tools))
    for label, (wall, cpu) in m.items():
        row = f"{label:{width}} {wall:9.3f} {cpu:8.2f}"
        for t in tools:
            row += f"  {wall / m[t][0]:{9 + len(t)}.2f}"
        print(row)
    for name, after, before in pairs:
        if after in m and before in m:
            cpu = f"{m[after][1] / m[before][1]:.2f}" if m[before][1] > 0 else "-"
            print(f"after / before, {name}: wall {m[after][0] / m[before][0]:.2f}, CPU {cpu}")
    print(f"(CPU-seconds counted in clock ticks of 1/{TICK} s)")
