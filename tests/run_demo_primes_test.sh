#!/bin/sh
# The example prime search (examples/primes) under tools/run_demo.sh: a quit
# after its third block and a restart in the same slot go on from its own
# state, and the job ends with the right count, its trickle and its upload.
# With "qemu" the job runs in a real VM instead (--qemu), once; exit status
# 77 (a skip) where QEMU is missing.
# Usage: run_demo_primes_test.sh SOURCE_DIR BUILD_DIR [qemu]
if [ "${3:-}" = qemu ]; then
  for tool in qemu-system-x86_64 qemu-img mke2fs cpio; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "SKIP: $tool is missing; tools/qemuguest/install_packages.sh installs it"
      exit 77
    fi
  done
fi
. "$1/tests/run_demo_common.sh"
primes=$1/examples/primes
# The same search by a sieve: the primes below LIMIT, one a line.
sieve() {
  awk -v n="$1" 'BEGIN {
    for (i = 2; i < n; i++) if (!c[i]) { print i; for (j = i * i; j < n; j += i) c[j] = 1 }
  }'
}

# run LIMIT BLOCK OUT [OPTION]...: the search in a slot of its own, with its
# output in OUT; checks what reached the client and the completion.
run() {
  limit=$1 block=$2 out=$work/$3
  shift 3
  echo "$limit $block" >"$work/primes_input.txt"
  (cd "$work" && sh "$demo" --job "$primes/vbox_job.xml" \
    --guest "$primes/guest.sh" --file primes_input.txt "$@") >"$out" 2>&1 ||
    fail "$out: the search did not end with status 0"
  sieve "$limit" >"$work/expected"
  count=$(wc -l <"$work/expected" | tr -d ' ')
  largest=$(tail -n 1 "$work/expected")
  grep -qx "ended: the job completed: Found $count primes below $limit; the largest is $largest." \
    "$out" || fail "$out: no summary of the result"
  result="<limit>$limit</limit><count>$count</count><largest>$largest</largest>"
  grep -qx "  primes_result: $(($(printf '%s\n' "$result" | wc -c))) bytes" \
    "$out" || fail "$out: no trickle with the result"
  grep -qx "  primes.txt: $(($(wc -c <"$work/expected"))) bytes (answered 0)" \
    "$out" || fail "$out: the list of primes was not uploaded whole"
}

if [ "${3:-}" = qemu ]; then
  run 20000 2000 qemu.out --qemu qemu
  log=$work/qemu/stderr.txt
  grep -q 'Guest Log: primes: found 2262 primes below 20000$' "$log" ||
    fail "the VM's guest did not report"
else
  # 100 blocks; the client quits once three are done.
  run 150000 1500 resume.out --resume slot \
    "when shared/primes_blocks/000002 quit"
  grep -q '^ended: the task is to run again later' "$work/resume.out" ||
    fail "the first run did not end with the quit"
  log=$work/slot/stderr.txt
  # The second run starts after the blocks the first one finished.
  set -- $(sed -n \
    's/.*Guest Log: primes: starting at block \([0-9]*\) of 100 .*/\1/p' "$log")
  [ $# -eq 2 ] && [ "$1" -eq 0 ] && [ "$2" -ge 3 ] ||
    fail "the guest started at blocks '$*'"
  [ "$(cat "$work/slot/shared/primes_state" 2>/dev/null)" = 100 ] ||
    fail "the state does not show every block done"
fi

[ $status -ne 0 ] && cat "$work"/*.out "$log"
rm -rf "$work"
exit $status
