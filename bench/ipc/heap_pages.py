#!/usr/bin/env python3
"""What 2 MiB heap pages buy a long call: "text.regex.find_all" on a 20 MB
text (bench/regex's text and its three patterns) through two consoles of the
same build, one started plainly and one with GLIBC_TUNABLES holding
glibc.malloc.hugetlb=1, in alternating rounds; medians of the wall time (the
request's write to the reply line) and of the console's CPU-seconds over the
same span. A long call's memory goes back to the system after it, so every
call touches fresh memory, where the page size shows. Each console answers a
small call first; the first long call of each is also printed apart.
How this could flatter either: nothing; both get the same request bytes.
  bench/ipc/heap_pages.py [path/to/quillmarsh-ipc] [rounds] [MB]
  (EXTRA=label=path/to/quillmarsh-ipc adds a third console, started plainly)"""
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../lib"))
from rounds import Console  # noqa: E402
from regex_text import PATTERNS, make_text  # noqa: E402

binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/quillmarsh-ipc")
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
mb = int(sys.argv[3]) if len(sys.argv) > 3 else 20


def request(i, params):
    line = json.dumps({"id": i, "command": "action_call",
                       "args": {"action": "text.regex.find_all", "params": json.dumps(params, ensure_ascii=False)}},
                      ensure_ascii=False)
    return (line + "\n").encode()


plain = {"SPDLOG_LEVEL": "warn", "GLIBC_TUNABLES": None}
kinds = [("plain", binary, plain), ("hugetlb=1", binary, dict(plain, GLIBC_TUNABLES="glibc.malloc.hugetlb=1"))]
if os.environ.get("EXTRA"):
    label, path = os.environ["EXTRA"].split("=", 1)
    kinds.append((label, os.path.abspath(path), plain))
consoles = {k: Console(b, e) for k, b, e in kinds}


def ask(who, line):
    t, c, reply = consoles[who].send(line)
    if b'"ok"' not in reply[:64] and b'"ok"' not in reply[-64:]:
        sys.exit(f"{who}: {reply[:200]}")
    return t, c


for who in consoles:
    ask(who, request(0, {"text": "a b@c.de 1", "pattern": "x"}))
text = make_text(mb * 1000 * 1000)
names = list(consoles)
first = {}
rows = []
for pname, pattern in PATTERNS:
    line = request(1, {"text": text, "pattern": pattern})
    wall = {k: [] for k in names}
    cpu = {k: [] for k in names}
    for r in range(rounds):
        for who in names if r % 2 == 0 else names[::-1]:
            t, c = ask(who, line)
            first.setdefault(who, t)
            wall[who].append(t)
            cpu[who].append(c)
    rows.append((pname, {k: statistics.median(v) for k, v in wall.items()}, {k: statistics.median(v) for k, v in cpu.items()}))
for c in consoles.values():
    c.close()

print(f"text.regex.find_all, {mb} MB, {rounds} alternating rounds, medians (wall ms / CPU-s); "
      f"load average {' '.join(open('/proc/loadavg').read().split()[:3])}")
for pname, w, c in rows:
    cells = "  ".join(f"{k} {w[k] * 1000:6.0f} ms {c[k]:5.2f} s" for k in names)
    ratios = "  ".join(f"{k}/plain wall {w[k] / w['plain']:.2f} CPU {c[k] / max(c['plain'], 1e-3):.2f}" for k in names[1:])
    print(f"  {pname:9} {cells}   {ratios}")
print("  first long call: " + "  ".join(f"{k} {t * 1000:.0f} ms" for k, t in first.items()))
