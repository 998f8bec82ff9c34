#!/usr/bin/env python3
"""Times file.image_to_svg per request in long-running quillmarsh-ipc consoles
(from writing the request line to reading its reply) and three potrace rows
(one process a command), in alternating rounds (the builds in the order given,
then the potrace rows, image by image); prints the medians of wall and CPU
seconds per image and mode against each potrace row. A console's CPU seconds
are its process's user and system time across the call; a potrace row's are
those of its processes.

The potrace rows:
  potrace       potrace on the full-size bitmap (more outline than we fit)
  potrace@ours  potrace on the same bitmap brought to our working size
                beforehand (shrink untimed): the same tracing work as ours
  vips+potrace  vips shrinking the same PNG to our working size (Lanczos-3)
                and taking its red band, then potrace thresholding it: the
                commands a user runs for a trace at our size, all timed

usage: drive.py ROUNDS WORKDIR NAME=IPC [NAME=IPC ...]
WORKDIR/in holds img*.png and the matching img*.pbm for potrace."""
import glob, math, os, statistics, struct, sys

rounds, work = int(sys.argv[1]), sys.argv[2]
builds = [a.split("=", 1) for a in sys.argv[3:]]
images = sorted(glob.glob(os.path.join(work, "in", "img*.png")))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from rounds import Console, run_tool  # noqa: E402


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def trace_size(w, h):
    """The size the tracer works at: 1024 wide, the box height from the aspect
    in single precision, truncated; each side rounded."""
    if w <= 1024 and h <= 1024:
        return w, h
    box_h = max(int(f32(1024 / f32(w / h))), 1) if w >= h else 1024
    r = min(1024 / w, box_h / h)
    return tuple(max(math.floor(v * r + 0.5), 1) for v in (w, h))


def png_size(path):
    with open(path, "rb") as f:
        f.seek(16)
        return int.from_bytes(f.read(4), "big"), int.from_bytes(f.read(4), "big")


def run(*commands):
    """Runs the commands one after the other; wall and CPU seconds of them all."""
    spans = [run_tool(argv) for argv in commands]
    return sum(w for w, _ in spans), sum(c for _, c in spans)


def potrace_argv(bitmap, svg):
    return ["potrace", "-s", "-t", "15", "-o", svg, bitmap]


def shrink_argv(png, small):
    """vips commands bringing `png` to the tracer's size, red band as a greymap;
    potrace then takes red < 128 as black, as the full-size bitmap does."""
    w, h = png_size(png)
    tw, th = trace_size(w, h)
    v = small + ".v"
    return [["vips", "resize", png, v, repr(tw / w), "--vscale", repr(th / h), "--kernel", "lanczos3"],
            ["vips", "extract_band", v, small, "0"]]


refs = ("potrace", "potrace@ours", "vips+potrace")
what = {
    "potrace": "potrace on the full-size bitmap (it fits more outline than we do)",
    "potrace@ours": "potrace on the same bitmap brought to our size beforehand: the same tracing work",
    "vips+potrace": "vips shrinking the same PNG to our size, then potrace: what a user runs, all timed",
}
for img in images:  # the untimed bitmaps at our size
    stem = os.path.splitext(os.path.basename(img))[0]
    small = os.path.join(work, "in", stem + ".small.pgm")
    run(*shrink_argv(img, small))
    with open(small, "rb") as f:
        head = [t for line in f.read(256).split(b"\n")[:4] if not line.startswith(b"#") for t in line.split()]
    got, want = (int(head[1]), int(head[2])), trace_size(*png_size(img))
    if got != want:
        sys.exit(f"{small} is {got[0]} x {got[1]}, not {want[0]} x {want[1]}")

consoles = {name: Console(path, {"SPDLOG_LEVEL": "warn"}) for name, path in builds}
for c in consoles.values():  # libraries loaded before the clock runs
    c.call("text.split", {"text": "a", "separator": ","})
times = {}
for _ in range(rounds):
    for img in images:
        stem = os.path.splitext(os.path.basename(img))[0]
        for mode in ("bw", "colour"):
            for name, c in consoles.items():
                out = os.path.join(work, "ours", f"{stem}.{name}.{mode}.svg")
                t = c.call("file.image_to_svg", {"input_file": img, "output_file": out, "color_colorful": mode == "colour"})[:2]
                times.setdefault((stem, name + " " + mode), []).append(t)
        pbm = os.path.join(work, "in", stem + ".pbm")
        small = os.path.join(work, "in", stem + ".small.pgm")
        shrunk = os.path.join(work, "potrace", stem + ".shrunk.pgm")
        svg = lambda ref: os.path.join(work, "potrace", f"{stem}.{ref}.svg")
        times.setdefault((stem, "potrace"), []).append(run(potrace_argv(pbm, svg("full"))))
        times.setdefault((stem, "potrace@ours"), []).append(run(potrace_argv(small, svg("ours"))))
        times.setdefault((stem, "vips+potrace"), []).append(
            run(*shrink_argv(img, shrunk), potrace_argv(shrunk, svg("shrunk"))))
    # What one vips process costs before any work: the shrink row pays it twice.
    times.setdefault(("", "vips start"), []).append(run(["vips", "black", os.path.join(work, "potrace", "start.v"), "1", "1"]))
for c in consoles.values():
    c.close()

wall = {k: statistics.median(t for t, _ in v) for k, v in times.items()}
cpu = {k: statistics.median(c for _, c in v) for k, v in times.items()}
names = [n for n, _ in builds]
modes = tuple(n + m for n in names for m in (" bw", " colour"))
print(f"medians of {rounds} rounds, wall seconds (CPU seconds); ratio = ours / the potrace row, wall (CPU)")
print(f"load average at the end: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


def cell(k):
    return f"{wall[k]:6.3f} ({cpu[k]:5.3f})"


def ratio(w, c, pw, pc):
    return f"{w / pw:4.2f} ({c / pc if pc else float('inf'):4.2f})"


sizes = {}
for img in images:
    stem = os.path.splitext(os.path.basename(img))[0]
    sizes[stem] = png_size(img)
total = {}
for stem in sizes:
    for k in refs + modes:
        tw, tc = total.get(k, (0, 0))
        total[k] = (tw + wall[(stem, k)], tc + cpu[(stem, k)])
worst = {}
for ref in refs:
    print()
    print(f"against {ref}: {what[ref]}")
    head = f"{'image':7} {'MP':>6} {'ours at':>9} {ref:>14}"
    for n in names:
        head += f" | {n + ' b/w':>14} {'ratio':>11} {n + ' colour':>14} {'ratio':>11}"
    print(head)
    for stem, (w, h) in sizes.items():
        rk = (stem, ref)
        tw, th = trace_size(w, h)
        row = f"{stem:7} {w * h / 1e6:6.2f} {f'{tw}x{th}':>9} {cell(rk):>14}"
        for m in modes:
            k = (stem, m)
            r = wall[k] / wall[rk]
            if r > worst.get((ref, m), (0, ""))[0]:
                worst[(ref, m)] = (r, stem)
            row += (" | " if m.endswith(" bw") else " ") + f"{cell(k):>14} {ratio(wall[k], cpu[k], wall[rk], cpu[rk]):>11}"
        print(row)
    pw, pc = total[ref]
    row = f"{'all':7} {'':6} {'':9} {pw:6.3f} ({pc:5.3f})"
    for m in modes:
        tw, tc = total[m]
        row += (" | " if m.endswith(" bw") else " ") + f"{tw:6.3f} ({tc:5.3f}) {ratio(tw, tc, pw, pc):>11}"
    print(row)
start = ("", "vips start")
print(f"a vips process doing nothing (vips black 1 x 1): {cell(start)}; the vips+potrace row starts two")
print()
for ref in refs:
    for m in modes:
        r, stem = worst[(ref, m)]
        print(f"worst wall ratio against {ref}, {m}: {r:.2f} ({stem})")
