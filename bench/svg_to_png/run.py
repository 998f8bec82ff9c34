#!/usr/bin/env python3
"""Time of "file.svg_to_png" against a plain C loop over librsvg + cairo
(anchor.c, built here with cc) on the SVG icons of an icon theme (Adwaita,
else hicolor), at the icons' own size and at 512 x 512.

Both sides are one process that stays up: the console answers one request per
icon, each timed from its request's write to its reply line and summed (the
client's own JSON, before and after, is not timed); the anchor times its own
loop (read, parse, draw, cairo's PNG writer). Start-up is left
out of both. Rounds alternate between the two; the medians are compared.

How it could flatter us: the anchor pays for cairo's PNG writer (libpng with
zlib), which we replaced; it skips our checks (UTF-8, the text filter's scan)
and our reply line, so those count against us only. Only icons whose bytes
could hold a text element (the bytes "<text" or ":text", a reference, a
declaration block, a declared encoding other than UTF-8) take our XML pass;
the theme has few, so a set rich in text would cost us more. A call that
arrives alone runs on the console's reading thread, one thread as in the
anchor; calls sent without waiting for replies would go to the pool. Our PNG writer may use a second thread
(zlib's trial beside libdeflate on large, nearly empty images) where the
anchor uses one: an idle machine favours us, a loaded one less so.

With a before-build directory, its console takes part in every round too
and the ratio of the two consoles' medians is printed.

Every output is a new file (the folders are emptied before each round), and
neither side syncs it. CPU-seconds: the console's and its renderers' over
the timed calls (a renderer that ends meanwhile drops out); the anchor's
whole process (it only loads libraries besides its loop).

    bench/svg_to_png/run.py [build-dir] [work-dir] [rounds] [before-build-dir]
"""
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import rounds  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
WORK = sys.argv[2] if len(sys.argv) > 2 else "/tmp/qm-bench-svg-to-png"
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
IPC = os.path.join(BUILD, "quillmarsh-ipc")
BEFORE = os.path.join(sys.argv[4], "quillmarsh-ipc") if len(sys.argv) > 4 else None
HERE = os.path.dirname(os.path.abspath(__file__))


def icons():
    for theme in ("/usr/share/icons/Adwaita", "/usr/share/icons/hicolor"):
        found = sorted(os.path.join(r, n) for r, _, ns in os.walk(theme) for n in ns
                       if n.endswith(".svg") and not os.path.islink(os.path.join(r, n)))
        if found:
            return theme, found
    sys.exit("no icon theme with SVG icons")


def build_anchor():
    exe = os.path.join(WORK, "librsvg-loop")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "librsvg-2.0", "cairo"],
                           capture_output=True, text=True, check=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", exe, os.path.join(HERE, "anchor.c"), *flags], check=True)
    return exe


def children_cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def run_anchor(exe, files, out, size):
    """(loop seconds, failures, CPU-seconds of the whole process)."""
    c0 = children_cpu()
    r = subprocess.run([exe, str(size), out], input="\n".join(files) + "\n", capture_output=True, text=True, check=True)
    seconds, failures = r.stdout.split()
    return float(seconds), int(failures), children_cpu() - c0


def tree_cpu(pid):
    """CPU-seconds of the console and of its running children (the renderers)."""
    total = rounds.cpu_of(pid)
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                kids = f.read().split()
        except OSError:
            continue
        for kid in kids:
            try:
                total += rounds.cpu_of(int(kid))
            except OSError:
                pass
    return total


def run_console(files, out, size, ipc=IPC):
    home = os.path.join(WORK, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home, SPDLOG_LEVEL="warn")
    p = subprocess.Popen([ipc], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                         text=True, bufsize=1)
    # One call before the clock starts, so the first icon does not pay for loading libraries.
    warm = json.dumps({"input_file": files[0], "output_file": os.path.join(out, "warm.png")})
    p.stdin.write(json.dumps({"id": 0, "command": "action_call",
                              "args": {"action": "file.svg_to_png", "params": warm}}) + "\n")
    p.stdin.flush()
    p.stdout.readline()
    os.remove(os.path.join(out, "warm.png"))
    # Each call is timed from its request's write to its reply line; the
    # client builds the requests before and reads the replies after.
    requests = []
    for i, f in enumerate(files):
        params = json.dumps({"input_file": f, "output_file": os.path.join(out, f"{i}.png"), "width": size, "height": size})
        requests.append(json.dumps({"id": i + 1, "command": "action_call",
                                    "args": {"action": "file.svg_to_png", "params": params}}) + "\n")
    replies = []
    elapsed = cpu = 0.0
    for request in requests:
        c0 = tree_cpu(p.pid)
        t0 = time.monotonic()
        p.stdin.write(request)
        p.stdin.flush()
        replies.append(p.stdout.readline())
        elapsed += time.monotonic() - t0
        cpu += tree_cpu(p.pid) - c0
    failures = sum("err" in json.loads(r) for r in replies)
    p.stdin.close()
    p.wait()
    return elapsed, failures, cpu


def total_bytes(d):
    return sum(os.path.getsize(os.path.join(d, n)) for n in os.listdir(d))


def main():
    if not os.access(IPC, os.X_OK):
        sys.exit(f"no {IPC}: build first")
    theme, files = icons()
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    exe = build_anchor()
    print(f"{len(files)} SVG icons of {theme}, {ROUNDS} alternating rounds; new output files, unsynced on both sides")
    for size in (0, 512):
        qm_times, an_times, old_times = [], [], []
        qm_cpu, an_cpu, old_cpu = [], [], []
        for _ in range(ROUNDS):
            for d in ("qm", "anchor", "before"):
                shutil.rmtree(os.path.join(WORK, d), ignore_errors=True)
                os.makedirs(os.path.join(WORK, d))
            qm, qf, qc = run_console(files, os.path.join(WORK, "qm"), size)
            an, af, ac = run_anchor(exe, files, os.path.join(WORK, "anchor"), size)
            qm_times.append(qm)
            an_times.append(an)
            qm_cpu.append(qc)
            an_cpu.append(ac)
            if BEFORE:
                old, _, oc = run_console(files, os.path.join(WORK, "before"), size, BEFORE)
                old_times.append(old)
                old_cpu.append(oc)
        q, a = statistics.median(qm_times), statistics.median(an_times)
        qc, ac = statistics.median(qm_cpu), statistics.median(an_cpu)
        label = "own size" if size == 0 else f"{size} x {size}"
        load = " ".join(f"{v:.2f}" for v in os.getloadavg())
        line = (f"{label:10} file.svg_to_png {q:7.3f} s, CPU {qc:6.2f} s ({qf} failed, "
                f"{total_bytes(os.path.join(WORK, 'qm'))} bytes)"
                f"  librsvg+cairo loop {a:7.3f} s, CPU {ac:6.2f} s ({af} failed, "
                f"{total_bytes(os.path.join(WORK, 'anchor'))} bytes)"
                f"  ratio wall {q / a:.2f}, CPU {qc / ac:.2f}")
        if BEFORE:
            b, bc = statistics.median(old_times), statistics.median(old_cpu)
            line += (f"  before {b:7.3f} s, CPU {bc:6.2f} s ({total_bytes(os.path.join(WORK, 'before'))} bytes, "
                     f"ratio {b / a:.2f})  after/before wall {q / b:.2f}, CPU {qc / bc:.2f}")
        print(line + f"  [load average {load}]")
    shutil.rmtree(WORK, ignore_errors=True)


main()
