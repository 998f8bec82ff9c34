#!/usr/bin/env bash
# Times "file.binary.split" and "file.binary.join" of a 1 GiB file through
# quillmarsh-ipc against `split -b` and `cat` + `sync` (the join syncs its
# output before renaming it into place), one run each, 1 MiB parts.
# Usage: bench/binary_split/run.sh [--clean]   (the input is kept in /tmp for reruns)
set -euo pipefail
cd "$(dirname "$0")/../.."
IPC=${IPC:-build/quillmarsh-ipc}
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

t0=$(now); ipc "$home/noop.jsonl" > /dev/null; t1=$(now)
t2=$(now); ipc "$home/split.jsonl" > "$home/split.out"; t3=$(now)
t4=$(now); split -b 1M -a 4 "$INPUT" "$WORK/cut/big.bin."; t5=$(now)
t6=$(now); ipc "$home/join.jsonl" > "$home/join.out"; t7=$(now)
t8=$(now); cat "$WORK"/cut/big.bin.* > "$WORK/cat.joined"; sync "$WORK/cat.joined"; t9=$(now)

for f in split join; do grep -q '"ok"' "$home/$f.out" || { echo "$f failed: $(cat "$home/$f.out")" >&2; exit 1; }; done
echo "parts: $(ls "$WORK/qm" | wc -l) (split -b: $(ls "$WORK/cut" | wc -l))"
cmp -s "$INPUT" "$WORK/qm.joined" && echo "joined file is identical to the input" || { echo "joined file differs" >&2; exit 1; }

awk -v t0="$t0" -v t1="$t1" -v t2="$t2" -v t3="$t3" -v t4="$t4" -v t5="$t5" -v t6="$t6" -v t7="$t7" -v t8="$t8" -v t9="$t9" 'BEGIN {
  start = t1 - t0; split_qm = t3 - t2; split_cli = t5 - t4; join_qm = t7 - t6; join_cli = t9 - t8
  printf "start-up of quillmarsh-ipc alone %.3f s\n", start
  printf "file.binary.split  %7.3f s   split -b 1M  %7.3f s   ratio %.2f (%.2f without start-up)\n", split_qm, split_cli, split_qm / split_cli, (split_qm - start) / split_cli
  printf "file.binary.join   %7.3f s   cat + sync   %7.3f s   ratio %.2f (%.2f without start-up)\n", join_qm, join_cli, join_qm / join_cli, (join_qm - start) / join_cli
}'
