#!/usr/bin/env bash
# Traces one set of bitmaps with two builds of quillmarsh-ipc and compares the
# SVG files byte for byte: colour and black and white; photographs, flat
# drawings, alpha, grey, odd sizes, small images and ones large enough for the
# shrink (a near-empty 12 MP one among them), a tall narrow one that is
# enlarged, PNG rows with and without filters.
# Usage: bench/image_trace/same_output.sh BEFORE_IPC [AFTER_IPC]
set -euo pipefail
cd "$(dirname "$0")/../.."
BEFORE=$(realpath "${1:?usage: same_output.sh BEFORE_IPC [AFTER_IPC]}")
AFTER=$(realpath "${2:-build/quillmarsh-ipc}")
WORK=/tmp/quillmarsh-bench/image_trace_same
command -v vips >/dev/null || { echo "vips is needed (Debian libvips-tools)" >&2; exit 1; }

rm -rf "$WORK" && mkdir -p "$WORK/in" "$WORK/before" "$WORK/after"
BG=/usr/share/backgrounds/gnome
# flatten takes the last band for alpha, so only images with alpha go through it.
opaque() {
  if [ "$(vipsheader -f bands "$1")" = 4 ]; then vips flatten "$1" "$2" --background 255; else vips copy "$1" "$2"; fi
}
make_inputs() {
  local in=$WORK/in
  # name source width height
  while read -r name src w h; do
    [ -f "$BG/$src" ] || continue
    vips thumbnail "$BG/$src" "$in/$name.v" "$w" --height "$h" --size force
    opaque "$in/$name.v" "$in/$name.png"
  done <<'EOF'
photo12 licorice-l.webp 4000 3000
dark12 licorice-d.webp 4000 3000
odd adwaita-d.webp 1537 1021
photo4 wood-l.webp 2311 1733
flat7 drool-l.svg 3201 2263
flat2 blobs-l.svg 1600 1200
tall adwaita-l.webp 600 1200
small truchet-l.webp 333 257
edge grid-l.webp 1025 1024
EOF
  [ -f "$in/photo4.png" ] || { echo "no source images found" >&2; exit 1; }
  # Alpha: a horizontal ramp, so some pixels are transparent.
  vips black "$in/ramp.v" 1999 1333
  vips linear "$in/ramp.v" "$in/ramp2.v" 1 0
  vips xyz "$in/xy.v" 1999 1333
  vips extract_band "$in/xy.v" "$in/x.v" 0
  vips linear "$in/x.v" "$in/alpha.v" 0.13 0 --uchar
  vips thumbnail "$BG/pixels-l.webp" "$in/px.v" 1999 --height 1333 --size force
  opaque "$in/px.v" "$in/px3.v"
  vips bandjoin "$in/px3.v $in/alpha.v" "$in/alpha.png"
  # Grey, and grey with alpha.
  vips colourspace "$in/photo4.png" "$in/grey.png" b-w
  vips thumbnail "$BG/symbolic-l.webp" "$in/ga.v" 1999 --height 1333 --size force
  vips colourspace "$in/ga.v" "$in/ga1.v" b-w
  vips bandjoin "$in/ga1.v $in/alpha.v" "$in/greyalpha.png"
  # Rows filtered (Paeth, Sub...), so the unfilter runs beside the shrink;
  # grey and grey with alpha large enough to be shrunk.
  vips copy "$in/photo4.png" "$in/filtered.png[filter=all]"
  vips copy "$in/dark12.png" "$in/darkfiltered.png[filter=all]"
  # A flat drawing as JPEG and WebP, the other decoders.
  vips copy "$in/flat2.png" "$in/flat2.jpeg[Q=90]"
  vips copy "$in/photo4.png" "$in/photo4.webp"
  rm -f "$in"/*.v
}
make_inputs

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
requests() {  # output dir
  local id=0
  for f in "$WORK"/in/*; do
    for colour in false true; do
      id=$((id + 1))
      local base
      base=$(basename "$f")
      printf '{"id":%d,"command":"action_call","args":{"action":"file.image_to_svg","params":"{\\"input_file\\":\\"%s\\",\\"output_file\\":\\"%s\\",\\"color_colorful\\":%s}"}}\n' \
        "$id" "$f" "$1/${base%.*}.${base##*.}.$colour.svg" "$colour"
    done
  done
}
run() { HOME=$home XDG_DATA_HOME=$home SPDLOG_LEVEL=warn "$1" < <(requests "$2") > "$2.out" 2>/dev/null; }
run "$BEFORE" "$WORK/before"
run "$AFTER" "$WORK/after"
if grep -q '"err"' "$WORK/before.out" "$WORK/after.out"; then
  echo "a trace failed:" >&2; grep -h '"err"' "$WORK"/*.out >&2; exit 1
fi
files=$(ls "$WORK/before" | wc -l)
if diff -r "$WORK/before" "$WORK/after" >/dev/null; then
  echo "same output: $files SVG files identical"
else
  echo "DIFFERENT output:" >&2; diff -rq "$WORK/before" "$WORK/after" >&2; exit 1
fi
