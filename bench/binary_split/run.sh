#!/usr/bin/env bash
# Times "file.binary.split" and "file.binary.join" of a 1 GiB file through
# quillmarsh-ipc against `split -b` and `cat`, 1 MiB parts, in alternating
# rounds (ROUNDS, default 3) with medians. Every output is a new file (the
# last round's is removed first) and no side syncs it.
# Usage: bench/binary_split/run.sh [--clean]   (the input is kept in /tmp for reruns)
set -euo pipefail
cd "$(dirname "$0")/../.."
IPC=${IPC:-build/quillmarsh-ipc}
ROUNDS=${ROUNDS:-3}
WORK=/tmp/quillmarsh-bench/binary_split
INPUT=$WORK/big.bin

if [ "${1:-}" = "--clean" ]; then rm -rf "$WORK"; exit 0; fi
[ -x "$IPC" ] || { echo "build $IPC first" >&2; exit 1; }

mkdir -p "$WORK"
if [ "$(stat -c %s "$INPUT" 2>/dev/null || echo 0)" != 1073741824 ]; then
  echo "writing a 1 GiB input at $INPUT ..."
  head -c 1073741824 /dev/urandom > "$INPUT"
fi
rm -rf "$WORK/qm" "$WORK/cut" "$WORK/qm.joined" "$WORK/cat.joined"
mkdir -p "$WORK/cut"

home=$(mktemp -d) data=$(mktemp -d)
trap 'rm -rf "$home" "$data" "$WORK/qm" "$WORK/cut" "$WORK/qm.joined" "$WORK/cat.joined"' EXIT
request() {  # id action params-json
  local params=${3//\\/\\\\}
  printf '{"id":%s,"command":"action_call","args":{"action":"%s","params":"%s"}}\n' "$1" "$2" "${params//\"/\\\"}"
}
request 1 file.binary.split "{\"input_file\":\"$INPUT\",\"output_dir\":\"$WORK/qm\"}" > "$home/split.jsonl"
request 1 file.binary.join "{\"input_file\":\"$WORK/qm/big.bin.001\",\"output_file\":\"$WORK/qm.joined\"}" > "$home/join.jsonl"
request 1 text.split '{"text":"a","separator":","}' > "$home/noop.jsonl"

now() { date +%s.%N; }
ipc() { HOME=$home XDG_DATA_HOME=$data "$IPC" < "$1" 2>/dev/null; }
cat "$INPUT" > /dev/null  # same page-cache state for everyone
# Each timed step starts with nothing left to write back, so no step pays for
# the one before it; the order alternates between rounds.
timed() { sync; local s; s=$(now); "$@" > /dev/null; echo "$(now) - $s" | bc; }
qm_split() { ipc "$home/split.jsonl" > "$home/split.out"; }
cli_split() { split -b 1M -a 4 "$INPUT" "$WORK/cut/big.bin."; }
qm_join() { ipc "$home/join.jsonl" > "$home/join.out"; }
cli_join() { cat "$WORK"/cut/big.bin.* > "$WORK/cat.joined"; }
# What a step wrote last round goes first, untimed.
clear_for() {
  case $1 in
    qm_split) rm -rf "$WORK/qm" ;;
    cli_split) rm -rf "$WORK/cut"; mkdir -p "$WORK/cut" ;;
    qm_join) rm -f "$WORK/qm.joined" ;;
    cli_join) rm -f "$WORK/cat.joined" ;;
  esac
}

start=$(timed ipc "$home/noop.jsonl")
declare -A t
for round in $(seq "$ROUNDS"); do
  if [ $((round % 2)) -eq 1 ]; then order="qm_split cli_split qm_join cli_join"; else order="cli_split qm_split cli_join qm_join"; fi
  for step in $order; do clear_for "$step"; t[$step]+="$(timed "$step") "; done
done

for f in split join; do grep -q '"ok"' "$home/$f.out" || { echo "$f failed: $(cat "$home/$f.out")" >&2; exit 1; }; done
echo "parts: $(ls "$WORK/qm" | wc -l) (split -b: $(ls "$WORK/cut" | wc -l))"
cmp -s "$INPUT" "$WORK/qm.joined" && echo "joined file is identical to the input" || { echo "joined file differs" >&2; exit 1; }

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "rounds: $ROUNDS (medians); qm split ${t[qm_split]}; split -b ${t[cli_split]}; qm join ${t[qm_join]}; cat ${t[cli_join]}"
awk -v start="$start" -v sq="$(median <<<"${t[qm_split]}")" -v sc="$(median <<<"${t[cli_split]}")" \
    -v jq="$(median <<<"${t[qm_join]}")" -v jc="$(median <<<"${t[cli_join]}")" 'BEGIN {
  printf "start-up of quillmarsh-ipc alone %.3f s\n", start
  printf "file.binary.split  %7.3f s   split -b 1M  %7.3f s   ratio %.2f (%.2f without start-up)\n", sq, sc, sq / sc, (sq - start) / sc
  printf "file.binary.join   %7.3f s   cat          %7.3f s   ratio %.2f (%.2f without start-up)\n", jq, jc, jq / jc, (jq - start) / jc
}'
