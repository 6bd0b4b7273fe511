#!/bin/sh
# Builds the benchmarks (preset "bench": Release) and runs them all; the
# table of ratios comes at the end. Options go to Google Benchmark, e.g.
#   tools/bench/run.sh --benchmark_filter='runner'
# Where it may, it runs in a PID namespace of its own, so that the host's
# process count is its own and the CPU-time rows reach exactly 100, 1,000
# and 5,000 processes.
set -e
cd "$(dirname "$0")/../.."
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bench=$PWD/build-bench/tools/bench/keldrun_bench
if unshare --pid --fork --mount-proc --kill-child true 2>/dev/null; then
  exec unshare --pid --fork --mount-proc --kill-child "$bench" "$@"
fi
exec "$bench" "$@"
