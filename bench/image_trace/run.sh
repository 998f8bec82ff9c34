#!/usr/bin/env bash
# Times "file.image_to_svg" on bitmaps of 1-12 megapixels, larger than the 1024
# pixels the tracer works at, so every call takes the exact Lanczos-3 shrink
# first: photographs (the WebP wallpapers of /usr/share/backgrounds, a dark one
# among them) and flat drawings like scans (its SVG wallpapers drawn large),
# saved as PNG with adaptive row filters (each row's filter chosen by the
# encoder, as most encoders write photos). Black and white and colour, against
# `potrace` on the same black-and-white bitmaps (red < 128) in three rows:
#   potrace       the full-size bitmap;
#   potrace@ours  the same bitmap brought to our working size beforehand
#                 (vips, Lanczos-3; untimed): the same tracing work as ours;
#   vips+potrace  vips shrinking the same PNG to our working size and taking
#                 its red band, then potrace thresholding it, all timed: the
#                 commands a user runs for a trace of the size we give.
# One quillmarsh-ipc console per build runs for the whole bench, each request
# timed from writing its line to reading its reply, with the console's CPU
# seconds across it; potrace and vips run as one process a command. Rounds
# alternate between the builds and the potrace rows, image by image; the
# medians are compared per image and in all, wall and CPU seconds, against
# each potrace row in a table of its own.
#
# How it could flatter us: in the first row potrace traces the full-size
# bitmap while we trace at most 1024 pixels wide, so it fits far more outline;
# that row compares the time a user waits for the same request, not equal
# work (the other two rows trace at our size). Our console
# is warm (libraries loaded, a first call done) while potrace pays its process
# start each time, though that is a few milliseconds against work on
# megapixels. The console also keeps its image-sized buffers from one trace
# to the next, so after the first call it pays no fresh pages for them; a
# single trace in a new process is slower than these medians. Our wall time
# uses several cores (the shrink and the colour layers), potrace's one: the
# CPU seconds show the work.
# How it could flatter potrace: in the first two rows it reads an uncompressed
# bitmap (one bit a pixel at full size, a byte a pixel at our size), while our
# time includes inflating and unfiltering a PNG of 24 bits a pixel and writing
# the SVG. The vips+potrace row pays that decoding too, and two starts of a
# vips process, which load its modules (tens of milliseconds or more: the
# bench times a vips process doing nothing on a line of its own).
# Usage: bench/image_trace/run.sh [rounds]; BEFORE=<other quillmarsh-ipc>
# times a second build in the same rounds.
set -euo pipefail
cd "$(dirname "$0")/../.."
IPC=$(realpath "${IPC:-build/quillmarsh-ipc}")
ROUNDS=${1:-5}
WORK=/tmp/quillmarsh-bench/image_trace
command -v potrace >/dev/null || { echo "potrace is needed (Debian potrace)" >&2; exit 1; }
command -v vips >/dev/null || { echo "vips is needed (Debian libvips-tools)" >&2; exit 1; }
[ -x "$IPC" ] || { echo "build $IPC first" >&2; exit 1; }

rm -rf "$WORK" && mkdir -p "$WORK/in" "$WORK/ours" "$WORK/potrace"
BG=/usr/share/backgrounds/gnome
# source width height
sources=(
  "$BG/wood-l.webp 1280 960"
  "$BG/adwaita-l.webp 2048 1536"
  "$BG/truchet-l.webp 3000 2000"
  "$BG/licorice-d.webp 4000 3000"
  "$BG/blobs-l.svg 1600 1200"
  "$BG/drool-l.svg 2480 1754"
  "$BG/field-l.svg 3508 2480"
)
n=0
for s in "${sources[@]}"; do
  read -r src w h <<< "$s"
  [ -f "$src" ] || continue
  n=$((n + 1))
  name=$(printf 'img%02d' "$n")
  vips thumbnail "$src" "$WORK/in/$name.v" "$w" --height "$h" --size force
  # flatten takes the last band for alpha: only images with alpha go through it.
  if [ "$(vipsheader -f bands "$WORK/in/$name.v")" = 4 ]; then
    vips flatten "$WORK/in/$name.v" "$WORK/in/$name.flat.v" --background 255
  else
    vips copy "$WORK/in/$name.v" "$WORK/in/$name.flat.v"
  fi
  vips copy "$WORK/in/$name.flat.v" "$WORK/in/$name.png[filter=all]"
  vips extract_band "$WORK/in/$name.png" "$WORK/in/$name.red.v" 0
  vips relational_const "$WORK/in/$name.red.v" "$WORK/in/$name.mask.v" moreeq 128
  vips ppmsave "$WORK/in/$name.mask.v" "$WORK/in/$name.pbm" --bitdepth 1
done
[ "$n" -gt 0 ] || { echo "no source images found" >&2; exit 1; }
pixels=0
for f in "$WORK"/in/*.png; do
  pixels=$((pixels + $(vipsheader -f width "$f") * $(vipsheader -f height "$f")))
done

runs=("ours=$IPC")
[ -n "${BEFORE:-}" ] && runs=("before=$(realpath "$BEFORE")" "${runs[@]}")
echo "$n images, $(awk -v p="$pixels" 'BEGIN { printf "%.2f", p / 1e6 }') megapixels in all"
python3 bench/image_trace/drive.py "$ROUNDS" "$WORK" "${runs[@]}"
count() { cat "$@" | grep -o '<path' | wc -l; }
echo "paths written: potrace $(count "$WORK"/potrace/*.full.svg), potrace at our size $(count "$WORK"/potrace/*.ours.svg), ours black and white $(count "$WORK"/ours/*.ours.bw.svg), ours colour $(count "$WORK"/ours/*.ours.colour.svg)"
echo "note: the potrace row traces the full-size bitmap, we trace at most 1024 pixels wide (less work for us);"
echo "      potrace@ours traces the same bitmap shrunk to our size beforehand (the same work, shrink untimed);"
echo "      vips+potrace times the shrink of the same PNG to our size and potrace (what a user runs), two vips starts among it;"
echo "      potrace reads an uncompressed bitmap in the first two rows, our time includes inflating and unfiltering a 24-bit PNG (more work for us);"
echo "      our console is warm and keeps its buffers between calls, potrace pays a process start per file."
echo "      bench/image_trace/same_output.sh compares two builds' SVG files byte for byte."
