#!/usr/bin/env bash
# Times "file.image_to_svg" through quillmarsh-ipc on real images (icons and
# diagrams as logos, a photograph) taken from Debian packages, in black and
# white and in colour, against `potrace` on the same black-and-white bitmaps
# (red < 128), and counts the paths each writes. One run each.
# Usage: bench/image_trace/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
IPC=$(realpath "${IPC:-build/quillmarsh-ipc}")
WORK=/tmp/quillmarsh-bench/image_trace
command -v potrace >/dev/null || { echo "potrace is needed (Debian potrace)" >&2; exit 1; }
command -v vips >/dev/null || { echo "vips is needed (Debian libvips-tools)" >&2; exit 1; }
[ -x "$IPC" ] || { echo "build $IPC first" >&2; exit 1; }

rm -rf "$WORK" && mkdir -p "$WORK/in" "$WORK/ours" "$WORK/potrace"
sources=(
  /usr/share/icons/Adwaita/512x512/places/folder-pictures.png
  /usr/share/icons/Adwaita/512x512/mimetypes/x-office-document.png
  /usr/share/icons/Adwaita/512x512/devices/camera-web.png
  /usr/share/icons/Adwaita/512x512/devices/input-keyboard.png
  /usr/share/icons/Adwaita/512x512/devices/drive-harddisk.png
  /usr/share/doc/valgrind/html/images/dh-tree.png
  /usr/share/doc/nodejs/contributing/doc_img/scatter-plot.png
  /usr/share/gtk-doc/html/libvips/owl.jpg
)
# Each image at most 1024 pixels on its longer side, flattened on white, so
# both tracers see the same pixels; the bitmap for potrace marks red < 128.
n=0
for src in "${sources[@]}"; do
  [ -f "$src" ] || continue
  n=$((n + 1))
  name=$(printf 'img%02d' "$n")
  vips thumbnail "$src" "$WORK/in/$name.v" 1024 --size down
  vips flatten "$WORK/in/$name.v" "$WORK/in/$name.png" --background 255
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
  local id=0
  for f in "$WORK"/in/*.png; do
    id=$((id + 1))
    local out="$WORK/ours/$(basename "$f" .png).$1.svg"
    printf '{"id":%d,"command":"action_call","args":{"action":"file.image_to_svg","params":"{\\"input_file\\":\\"%s\\",\\"output_file\\":\\"%s\\",\\"color_colorful\\":%s}"}}\n' "$id" "$f" "$out" "$2"
  done
}
requests bw false > "$home/bw.jsonl"
requests colour true > "$home/colour.jsonl"
printf '%s\n' '{"id":1,"command":"action_call","args":{"action":"text.split","params":"{\"text\":\"a\",\"separator\":\",\"}"}}' > "$home/noop.jsonl"

now() { date +%s.%N; }
ipc() { HOME=$home XDG_DATA_HOME=$data SPDLOG_LEVEL=warn "$IPC" < "$1" > "$2" 2>/dev/null; }
t0=$(now); ipc "$home/noop.jsonl" /dev/null; t1=$(now)
t2=$(now); ipc "$home/bw.jsonl" "$home/bw.out"; t3=$(now)
t4=$(now); ipc "$home/colour.jsonl" "$home/colour.out"; t5=$(now)
t6=$(now)
for f in "$WORK"/in/*.pbm; do potrace -s -t 15 -o "$WORK/potrace/$(basename "$f" .pbm).svg" "$f"; done
t7=$(now)
if grep -q '"err"' "$home/bw.out" "$home/colour.out"; then echo "a trace failed:" >&2; grep -h '"err"' "$home"/*.out >&2; exit 1; fi

count() { cat "$@" | grep -o '<path' | wc -l; }
bw_paths=$(count "$WORK"/ours/*.bw.svg)
colour_paths=$(count "$WORK"/ours/*.colour.svg)
potrace_paths=$(count "$WORK"/potrace/*.svg)
echo "$n images, $(awk -v p="$pixels" 'BEGIN { printf "%.2f", p / 1e6 }') megapixels in all"
awk -v t0="$t0" -v t1="$t1" -v t2="$t2" -v t3="$t3" -v t4="$t4" -v t5="$t5" -v t6="$t6" -v t7="$t7" \
    -v bp="$bw_paths" -v cp="$colour_paths" -v pp="$potrace_paths" 'BEGIN {
  start = t1 - t0; bw = (t3 - t2) - start; colour = (t5 - t4) - start; pot = t7 - t6
  if (bw < 0.001) bw = 0.001; if (colour < 0.001) colour = 0.001
  printf "potrace -s (black and white)   %8.3f s  %6d paths\n", pot, pp
  printf "ours, black and white          %8.3f s  %6d paths (start-up %.3f s taken off)\n", bw, bp, start
  printf "ours, colour                   %8.3f s  %6d paths\n", colour, cp
  printf "ratio black and white vs potrace: time %.2f, paths %.2f\n", bw / pot, bp / pp
  printf "ratio colour vs potrace:          time %.2f\n", colour / pot
}'
