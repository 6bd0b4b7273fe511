#!/bin/sh
# tools/run_demo.sh --resume: the first run ends with the client's quit,
# the second goes on in the same slot with the job clock where the first
# left it, and both end with status 0.
# Usage: run_demo_resume_test.sh SOURCE_DIR BUILD_DIR
. "$1/tests/run_demo_common.sh"
export KELDRUN_DEMO_STEPS=40  # still running when the quit comes at 30 s
out=$work/resume.out

(cd "$work" && sh "$demo" --resume slot) >"$out" 2>&1 ||
  fail "the demo did not end with status 0"
grep -q '^orvik_temporary_exit: 86400$' "$out" || fail "no quit in the first run"
grep -q '^orvik_finish_called: 0' "$out" || fail "the second run did not finish"
grep -q '^ended: the task is to run again later, in 86400 seconds$' "$out" ||
  fail "the first run's end is not told in words"
# keldrun says what it acts on, in order: the suspension, the resume, the
# quit.
asked=$(sed -n 's/.*): Client asked the task to \([a-z]*\)\.$/\1/p' \
  "$work/slot/stderr.txt" | tr '\n' ' ')
[ "$asked" = "suspend resume quit " ] || fail "keldrun logged the client's '$asked'"
saved=$(sed -n 's/^keldrun saved the job clock at \([0-9]*\).*/\1/p' "$out")
[ -n "$saved" ] && [ "$saved" -ge 15 ] || fail "job clock saved at '$saved'"
# The first job time the second run shows, and its last.
times=$(sed -n '/^keldrun saved the job clock/,$s/.*job time *\([0-9][0-9]*\) s$/\1/p' "$out")
first=$(echo "$times" | head -n 1)
last=$(echo "$times" | tail -n 1)
[ -n "$first" ] && [ "$first" -ge "$saved" ] ||
  fail "second run started its clock at '$first', not at $saved"
[ -n "$last" ] && [ "$last" -gt $((saved + 5)) ] ||
  fail "second run's clock stopped at '$last'"

[ $status -ne 0 ] && cat "$out" "$work/slot/stderr.txt"
rm -rf "$work"
exit $status
