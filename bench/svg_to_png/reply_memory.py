#!/usr/bin/env python3
"""Peak memory of one "image.svg_to_png" call at 4,096 x 4,096 against the
size of its reply line: a fresh console draws a full-canvas feTurbulence
(noise, so the PNG is large) and answers the PNG as its array of numbers.
The console's peak resident size (wait4's, its renderer included) is
printed with the reply line's size, the PNG's size and the ratios.

How it could flatter us: one call on an idle console; calls in flight at
once each hold their own reply.

With a before-build directory, its console is measured on the same document
too.

    bench/svg_to_png/reply_memory.py [build-dir] [before-build-dir]
"""
import json
import os
import subprocess
import sys
import tempfile

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
BEFORE = sys.argv[2] if len(sys.argv) > 2 else None
SIZE = 4096
SVG = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}" viewBox="0 0 {SIZE} {SIZE}">'
       '<filter id="f"><feTurbulence baseFrequency="0.9" numOctaves="1"/></filter>'
       f'<rect width="{SIZE}" height="{SIZE}" filter="url(#f)"/></svg>')


def measure(build):
    ipc = os.path.join(build, "quillmarsh-ipc")
    if not os.access(ipc, os.X_OK):
        sys.exit(f"no {ipc}: build first")
    params = json.dumps({"svg": SVG, "width": SIZE, "height": SIZE})
    request = json.dumps({"id": 1, "command": "action_call", "args": {"action": "image.svg_to_png", "params": params}})
    with tempfile.TemporaryDirectory() as home, tempfile.TemporaryFile() as out:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=home, SPDLOG_LEVEL="warn")
        p = subprocess.Popen([ipc], stdin=subprocess.PIPE, stdout=out, stderr=subprocess.DEVNULL, env=env)
        p.stdin.write((request + "\n").encode())
        p.stdin.close()
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        line = out.read()
    reply = json.loads(line)
    if "ok" not in reply:
        sys.exit(f"{ipc}: {reply.get('err')}")
    png = len(json.loads(reply["ok"])["content"]["data"])
    return usage.ru_maxrss * 1024, len(line), png, usage.ru_utime + usage.ru_stime


def show(label, peak, line, png, cpu):
    mb = 1e6
    print(f"{label:7} peak {peak / mb:7.1f} MB  reply line {line / mb:7.1f} MB  PNG {png / mb:6.1f} MB"
          f"  peak/reply {peak / line:5.2f}  peak/PNG {peak / png:5.1f}  CPU {cpu:5.2f} s")


after = measure(BUILD)
show("after", *after)
if BEFORE:
    before = measure(BEFORE)
    show("before", *before)
    print(f"peak after/before {after[0] / before[0]:.2f}")
