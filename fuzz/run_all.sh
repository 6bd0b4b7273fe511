#!/bin/bash
# Builds the fuzz targets once (the `fuzz` preset, clang) and runs each one
# for SECONDS seconds, JOBS at a time (default 2), from its seed corpus in
# fuzz/corpus/<target>/. Fails when a target finds a crash, a leak, a
# timeout or undefined behaviour; the input is then kept in
# build-fuzz/findings/<target>/ and the target's log beside it.
#   fuzz/run_all.sh SECONDS [JOBS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: fuzz/run_all.sh SECONDS [JOBS] [TARGET...]}
jobs=${2:-2}
shift $(($# < 2 ? $# : 2))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  # Every target has its seed corpus, named after it.
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

# Absolute: some targets work in a directory of their own.
out=$PWD/build-fuzz/findings
rm -rf "$out"
mkdir -p "$out"

run_one() {
  local target=$1 dir="$out/$1"
  mkdir -p "$dir/new" "$dir/tmp"
  # New inputs go to a scratch corpus; the seeds in the tree stay as they
  # are. -close_fd_mask=2 silences the readers' log lines; libFuzzer keeps
  # its own and the sanitizers' reports on a copy of the descriptor.
  # Working files stay in the build tree, away from other users of /tmp.
  if TMPDIR="$dir/tmp" build-fuzz/fuzz/"$target" "$dir/new" "$PWD/fuzz/corpus/$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -close_fd_mask=2 -print_final_stats=1 \
      -artifact_prefix="$dir/" >"$dir/log.txt" 2>&1; then
    rm -rf "$dir/new" "$dir/tmp"
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log.txt")
    echo "$target: no finding (${runs:-?} inputs in ${seconds} s)"
  else
    echo "$target: FINDING, see $dir/log.txt"
    grep -E 'ERROR|runtime error|SUMMARY|Test unit written' "$dir/log.txt" |
      head -5
    return 1
  fi
}

failed=0
running=0
for target in "${targets[@]}"; do
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
if [ "$failed" -ne 0 ]; then
  echo "fuzzing found something; inputs and logs are in $out"
  exit 1
fi
