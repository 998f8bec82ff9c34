#!/usr/bin/env python3
"""Checks every output of "file.image.png_optimize" against an earlier build:
the same pixels as the input, and never more bytes than the earlier build's
output for the same input. The inputs are the three groups of run.py, the
images the unit tests optimise (saved through QM_PNG_INPUTS), and the PNG
files in the repository.

    BEFORE=<earlier quillmarsh-ipc> bench/png_optimize/no_larger.py [build-dir] [work-dir]

With MAIN=<another quillmarsh-ipc> its outputs are counted beside as well.
Prints the counts of files smaller, equal and larger than the earlier
build's output per group; exits 1 when any is larger or a pixel differs.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
WORK = sys.argv[2] if len(sys.argv) > 2 else "/tmp/qm-bench-png-no-larger"
sys.argv = [sys.argv[0], BUILD, WORK]
import run  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
BEFORE = os.environ.get("BEFORE", "/tmp/before-main/quillmarsh-ipc")
MAIN = os.environ.get("MAIN")


def test_images():
    d = os.path.join(WORK, "corpus", "tests")
    os.makedirs(d)
    test = os.path.join(BUILD, "tests", "png_optimize_test")
    subprocess.run([test], env=dict(os.environ, QM_PNG_INPUTS=d), stdout=subprocess.DEVNULL, check=True)
    files = [os.path.join(d, n) for n in sorted(os.listdir(d))]
    listed = subprocess.run(["git", "-C", REPO, "ls-files", "*.png"], capture_output=True, text=True).stdout.split()
    for i, rel in enumerate(listed):
        dest = os.path.join(d, f"repo-{i}-{os.path.basename(rel)}")
        shutil.copyfile(os.path.join(REPO, rel), dest)
        files.append(dest)
    return files


def optimised(ipc, files, name):
    copies = run.fresh_copy(files, name)
    failures = run.run_console(copies, ipc)[-1]
    if failures:
        sys.exit(f"{ipc}: {failures} calls failed")
    return copies


def main():
    for exe in (run.IPC, BEFORE):
        if not os.access(exe, os.X_OK):
            sys.exit(f"no {exe}")
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    compare = os.path.join(WORK, "same_pixels")
    subprocess.run(["cc", "-O2", "-o", compare, os.path.join(HERE, "same_pixels.c"), "-lpng"], check=True)
    groups = run.corpus()
    groups["tests"] = test_images()
    bad = 0
    print(f"{'group':12} {'files':>5} {'smaller':>8} {'equal':>6} {'larger':>6}   vs main: smaller equal larger")
    for name, files in groups.items():
        # Names repeat across groups of copies only within one group.
        ours = optimised(run.IPC, files, "ours")
        before = optimised(BEFORE, files, "before")
        main_out = optimised(MAIN, files, "main") if MAIN else None
        counts, vs_main = [0, 0, 0], [0, 0, 0]
        for i, (src, a, b) in enumerate(zip(files, ours, before)):
            sa, sb = os.path.getsize(a), os.path.getsize(b)
            counts[0 if sa < sb else 1 if sa == sb else 2] += 1
            if sa > sb:
                print(f"  larger than before: {src} {sa} > {sb}")
                bad += 1
            if main_out:
                sm = os.path.getsize(main_out[i])
                vs_main[0 if sa < sm else 1 if sa == sm else 2] += 1
            if subprocess.run([compare, src, a]).returncode != 0:
                print(f"  pixels differ: {src}")
                bad += 1
        extra = f"   {vs_main[0]:7} {vs_main[1]:5} {vs_main[2]:6}" if main_out else ""
        print(f"{name:12} {len(files):5} {counts[0]:8} {counts[1]:6} {counts[2]:6}{extra}")
    shutil.rmtree(WORK, ignore_errors=True)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
