#!/usr/bin/env bash
# Times "path.parse_for_task" through quillmarsh-ipc on a tree of 200,000
# files (or the number given, a multiple of 2,000) in folders of ten files,
# next to `find` over the same tree.
#   bench/parse_for_task/run.sh [build-dir] [files]
# The tree is made once under /tmp and kept for later runs (QM_BENCH_TREE
# overrides the place); remove it by hand when done (2,000,000 files take
# some 800 MiB of directory blocks and two million inodes).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
TOTAL=${2:-200000}
IPC="$BUILD/quillmarsh-ipc"
SUBS=200 FILES=10 ROUNDS=5
TOPS=$((TOTAL / (SUBS * FILES)))
[ "$TOPS" -ge 1 ] && [ $((TOPS * SUBS * FILES)) -eq "$TOTAL" ] || { echo "files must be a multiple of $((SUBS * FILES))" >&2; exit 1; }
if [ "$TOTAL" -eq 200000 ]; then TREE=${QM_BENCH_TREE:-/tmp/quillmarsh-bench-parse-tree}
else TREE=${QM_BENCH_TREE:-/tmp/quillmarsh-bench-parse-tree-$TOTAL}; fi
EXTS=(txt png jpg md json svg csv log)

[ -x "$IPC" ] || { echo "build $IPC first" >&2; exit 1; }

if [ ! -f "$TREE/.complete" ]; then
  echo "making $TREE ($((TOPS * SUBS * FILES)) files in $((TOPS * SUBS)) folders)..."
  rm -rf "$TREE"
  mkdir -p "$TREE"
  for ((t = 0; t < TOPS; t++)); do
    mapfile -t subs < <(seq -f "$(printf '%s/top%04d' "$TREE" "$t")/sub%03g" 0 $((SUBS - 1)))
    mkdir -p "${subs[@]}"
    for ((f = 0; f < FILES; f++)); do
      printf "%s/f$f.${EXTS[f % ${#EXTS[@]}]}\0" "${subs[@]}" | xargs -0 touch
    done
  done
  touch "$TREE/.complete"
fi

now_ns() { date +%s%N; }

# One call's time in ms, measured inside one running console so that its
# start-up is left out.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkfifo "$WORK/in" "$WORK/out"
HOME="$WORK" XDG_DATA_HOME="$WORK/data" "$IPC" < "$WORK/in" > "$WORK/out" 2> "$WORK/err" &
exec 3> "$WORK/in" 4< "$WORK/out"
request() {  # request <id> <action> <params JSON as text>: the request line
  local params
  params=$(printf '%s' "$3" | sed 's/\\/\\\\/g; s/"/\\"/g')
  printf '{"id":%s,"command":"action_call","args":{"action":"%s","params":"%s"}}' "$1" "$2" "$params"
}
# Calls go one at a time, so the one reply line waiting is read whole.
call() { printf '%s\n' "$1" >&3; head -n 1 <&4; }
call "$(request 0 is.dev '{}')" > /dev/null

json_paths() {  # JSON array of the arguments
  local out
  out=$(printf '"%s",' "$@")
  printf '[%s]' "${out%,}"
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

time_parse() {  # time_parse <params>; median ms over ROUNDS
  local id=1
  for ((r = 0; r < ROUNDS; r++)); do
    local t0 t1 reply line
    line=$(request "$id" path.parse_for_task "$1")
    t0=$(now_ns)
    reply=$(call "$line")
    t1=$(now_ns)
    case "$reply" in *'"err"'*) echo "failed: $reply" >&2; exit 1 ;; esac
    echo $(((t1 - t0) / 1000))
    id=$((id + 1))
  done | median
}

time_find() {
  for ((r = 0; r < ROUNDS; r++)); do
    local t0 t1
    t0=$(now_ns)
    find "$TREE" > /dev/null
    t1=$(now_ns)
    echo $(((t1 - t0) / 1000))
  done | median
}

find "$TREE" > /dev/null  # warm the directory cache
tops=("$TREE"/top*)
leaves=("$TREE"/top*/sub*)
find_us=$(time_find)
top_us=$(time_parse "{\"input_paths\":$(json_paths "${tops[@]}")}")
leaf_us=$(time_parse "{\"input_paths\":$(json_paths "${leaves[@]}")}")
root_us=$(time_parse "{\"input_paths\":$(json_paths "$TREE")}")
exec 3>&-
wait

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
ms() { awk -v a="$1" 'BEGIN { printf "%.1f ms", a / 1000 }'; }
echo "tree: $TREE, $((TOPS * SUBS * FILES)) files in $((TOPS * SUBS)) folders; median of $ROUNDS"
printf '%-52s %12s  %s\n' "find over the whole tree" "$(ms "$find_us")" "ratio 1"
printf '%-52s %12s  %s\n' "parse_for_task, the ${#tops[@]} top folders selected" "$(ms "$top_us")" \
  "ratio $(ratio "$top_us" "$find_us")"
printf '%-52s %12s  %s\n' "parse_for_task, the ${#leaves[@]} leaf folders selected" "$(ms "$leaf_us")" \
  "ratio $(ratio "$leaf_us" "$find_us")"
printf '%-52s %12s  %s\n' "parse_for_task, the root folder selected (full walk)" "$(ms "$root_us")" \
  "ratio $(ratio "$root_us" "$find_us")"
