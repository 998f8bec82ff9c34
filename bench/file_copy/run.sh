#!/usr/bin/env bash
# "file.copy" of a 1 GiB file through quillmarsh-ipc against cp, on the same
# file in the same run. The console's time runs from its log line of the
# incoming action to its reply, which leaves out its start-up (the login
# shell it asks for PATH takes a varying time). The best of several rounds
# counts, the two taking turns to go first.
#   bench/file_copy/run.sh [build-dir] [work-dir]
set -euo pipefail
BUILD=${1:-build}
WORK=${2:-/tmp/qm-bench-file-copy}
IPC="$BUILD/quillmarsh-ipc"
[ -x "$IPC" ] || { echo "no $IPC: build first" >&2; exit 1; }
ROUNDS=5

rm -rf "$WORK"
mkdir -p "$WORK/home" "$WORK/data"
trap 'rm -rf "$WORK"' EXIT
SRC="$WORK/source.bin"
head -c 1G /dev/urandom > "$SRC"
cat "$SRC" > /dev/null  # both copies start from a warm page cache

ipc() { HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" "$IPC" 2>"$WORK/log.txt"; }
# When the console took up the action, from its log line's local time and offset.
action_start() { date -d "$(grep -m1 "action route: action: $1" "$WORK/log.txt" | cut -d' ' -f1-3)" +%s.%N; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
min() { printf '%s\n' "$@" | sort -g | head -1; }

# The work directory's path goes into JSON text as it is: no quotes or backslashes in it.
copy=$(printf '{"id":1,"command":"action_call","args":{"action":"file.copy","params":"{\\"input_file\\":\\"%s\\",\\"output_file\\":\\"%s\\"}"}}' "$SRC" "$WORK/qm.bin")

run_qm() {
  rm -f "$WORK/qm.bin"; sync
  local out
  out=$(echo "$copy" | ipc | { read -r line; now; echo "$line"; cat > /dev/null; })
  case "$out" in *'"ok"'*) ;; *) echo "file.copy failed: $out" >&2; exit 1 ;; esac
  qms+=("$(elapsed "$(action_start file.copy)" "${out%%$'\n'*}")")
}
run_cp() {
  rm -f "$WORK/cp.bin"; sync
  local t0 t1
  t0=$(now); cp --preserve=mode,timestamps,xattr "$SRC" "$WORK/cp.bin"; t1=$(now)
  cps+=("$(elapsed "$t0" "$t1")")
}

qms=() cps=()
for round in $(seq $ROUNDS); do
  if (( round % 2 )); then run_qm; run_cp; else run_cp; run_qm; fi
done
echo "rounds: file.copy ${qms[*]}; cp ${cps[*]}"
cmp "$SRC" "$WORK/qm.bin"

qm=$(min "${qms[@]}")
cp_t=$(min "${cps[@]}")
printf 'file.copy (1 GiB)    %.3f s\n' "$qm"
printf 'cp        (1 GiB)    %.3f s\n' "$cp_t"
awk -v a="$qm" -v b="$cp_t" 'BEGIN { printf "ratio file.copy / cp %.2f\n", a / b }'

if command -v strace > /dev/null; then
  rm -f "$WORK/qm.bin"
  echo "$copy" | HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" \
    strace -f -qq -c -e trace=copy_file_range,sendfile,read,write -o "$WORK/strace.txt" "$IPC" > /dev/null 2>&1
  echo "system calls of file.copy (strace -c):"
  grep -E 'copy_file_range|sendfile|read|write' "$WORK/strace.txt" | awk '{print "  " $NF ": " $4}'
fi
