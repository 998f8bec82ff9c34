#!/usr/bin/env bash
# Times "file.image_to_svg" through quillmarsh-ipc on bitmaps of 1–12
# megapixels, larger than the 1024 pixels the tracer works at, so every call
# takes the exact Lanczos-3 shrink first: photographs (the WebP wallpapers of
# /usr/share/backgrounds) and flat drawings like scans (its SVG wallpapers
# drawn large). Black and white and colour, against `potrace` on the same
# black-and-white bitmaps (red < 128) at full size. Rounds alternate between
# the three; the medians are compared.
#
# How it could flatter us: potrace traces the full-size bitmap while we trace
# at most 1024 pixels, so it fits far more outline; the comparison is of the
# time a user waits for the same request, not of equal work. Our time includes
# decoding the PNG; potrace reads an uncompressed PBM.
# Usage: bench/image_trace/run.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."
IPC=$(realpath "${IPC:-build/quillmarsh-ipc}")
ROUNDS=${1:-3}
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
    vips flatten "$WORK/in/$name.v" "$WORK/in/$name.png" --background 255
  else
    vips copy "$WORK/in/$name.v" "$WORK/in/$name.png"
  fi
  vips extract_band "$WORK/in/$name.png" "$WORK/in/$name.red.v" 0
  vips relational_const "$WORK/in/$name.red.v" "$WORK/in/$name.mask.v" moreeq 128
  vips ppmsave "$WORK/in/$name.mask.v" "$WORK/in/$name.pbm" --bitdepth 1
done
[ "$n" -gt 0 ] || { echo "no source images found" >&2; exit 1; }
pixels=0
for f in "$WORK"/in/*.png; do
  pixels=$((pixels + $(vipsheader -f width "$f") * $(vipsheader -f height "$f")))
done

home=$(mktemp -d) data=$(mktemp -d)
trap 'rm -rf "$home" "$data"' EXIT
requests() {  # mode colour
  local id=1
  # A first call of another action, so the clock does not count loading libraries.
  printf '%s\n' '{"id":1,"command":"action_call","args":{"action":"text.split","params":"{\"text\":\"a\",\"separator\":\",\"}"}}'
  for f in "$WORK"/in/*.png; do
    id=$((id + 1))
    local out="$WORK/ours/$(basename "$f" .png).$1.svg"
    printf '{"id":%d,"command":"action_call","args":{"action":"file.image_to_svg","params":"{\\"input_file\\":\\"%s\\",\\"output_file\\":\\"%s\\",\\"color_colorful\\":%s}"}}\n' "$id" "$f" "$out" "$2"
  done
}
requests bw false > "$home/bw.jsonl"
requests colour true > "$home/colour.jsonl"
head -1 "$home/bw.jsonl" > "$home/noop.jsonl"

now() { date +%s.%N; }
ipc() { HOME=$home XDG_DATA_HOME=$data SPDLOG_LEVEL=warn "$IPC" < "$1" > "$2" 2>/dev/null; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
: > "$home/t.bw"; : > "$home/t.colour"; : > "$home/t.potrace"
for _ in $(seq "$ROUNDS"); do
  t0=$(now); ipc "$home/noop.jsonl" /dev/null; t1=$(now)
  start=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  t0=$(now); ipc "$home/bw.jsonl" "$home/bw.out"; t1=$(now)
  awk -v a="$t0" -v b="$t1" -v s="$start" 'BEGIN { print b - a - s }' >> "$home/t.bw"
  t0=$(now)
  for f in "$WORK"/in/*.pbm; do potrace -s -t 15 -o "$WORK/potrace/$(basename "$f" .pbm).svg" "$f"; done
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }' >> "$home/t.potrace"
  t0=$(now); ipc "$home/colour.jsonl" "$home/colour.out"; t1=$(now)
  awk -v a="$t0" -v b="$t1" -v s="$start" 'BEGIN { print b - a - s }' >> "$home/t.colour"
done
if grep -q '"err"' "$home/bw.out" "$home/colour.out"; then echo "a trace failed:" >&2; grep -h '"err"' "$home"/*.out >&2; exit 1; fi

count() { cat "$@" | grep -o '<path' | wc -l; }
bw_paths=$(count "$WORK"/ours/*.bw.svg)
colour_paths=$(count "$WORK"/ours/*.colour.svg)
potrace_paths=$(count "$WORK"/potrace/*.svg)
bw=$(median < "$home/t.bw") colour=$(median < "$home/t.colour") pot=$(median < "$home/t.potrace")
echo "$n images, $(awk -v p="$pixels" 'BEGIN { printf "%.2f", p / 1e6 }') megapixels in all, medians of $ROUNDS rounds"
awk -v bw="$bw" -v colour="$colour" -v pot="$pot" -v bp="$bw_paths" -v cp="$colour_paths" -v pp="$potrace_paths" 'BEGIN {
  printf "potrace -s (black and white, full size) %8.3f s  %6d paths\n", pot, pp
  printf "ours, black and white                   %8.3f s  %6d paths (start-up taken off)\n", bw, bp
  printf "ours, colour                            %8.3f s  %6d paths\n", colour, cp
  printf "ratio black and white vs potrace: time %.2f\n", bw / pot
  printf "ratio colour vs potrace:          time %.2f\n", colour / pot
}'
