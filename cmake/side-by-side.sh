#!/usr/bin/env bash
# Runs several parts of one test program at the same time, each its own
# process with its own GoogleTest filter, and prints their outputs one
# after another (each under a line naming its part), so that GoogleTest's
# per-case lines still name a case that failed. Fails when any part fails.
#
#   side-by-side.sh <program> <name> <filter> [<name> <filter>...]
#
# The parts are suites that spend most of their time waiting (for a
# service's answer, a timer, a peer): side by side, one's waiting overlaps
# the others' instead of holding a whole CTest slot each.
set -u
program=$1
shift
if (($# == 0 || $# % 2 != 0)); then
  echo "usage: side-by-side.sh <program> <name> <filter> [<name> <filter>...]" >&2
  exit 2
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/side-by-side.XXXXXX") || exit 2
names=()
pids=()
stop() {
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null
  done
  wait
  rm -rf "$out"
}
trap 'stop; exit 143' TERM INT
n=0
while (($# > 0)); do
  names+=("$1")
  "$program" "--gtest_filter=$2" >"$out/$n" 2>&1 &
  pids+=($!)
  n=$((n + 1))
  shift 2
done
status=0
failed=()
for i in "${!pids[@]}"; do
  wait "${pids[$i]}"
  code=$?
  if ((code != 0)); then
    status=1
    failed+=("${names[$i]} (exit $code)")
  fi
done
for i in "${!names[@]}"; do
  echo "== ${names[$i]}"
  cat "$out/$i"
done
rm -rf "$out"
if ((status != 0)); then
  echo "== failed: ${failed[*]}"
fi
exit $status
