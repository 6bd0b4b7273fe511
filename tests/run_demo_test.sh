#!/bin/sh
# tools/run_demo.sh keeps what it did not make and gives runs their own
# slots. Usage: run_demo_test.sh SOURCE_DIR BUILD_DIR
. "$1/tests/run_demo_common.sh"
export KELDRUN_DEMO_STEPS=3  # a short guest: these runs test the slots
made=""

# A directory holding someone's file is refused and left as it was.
mkdir "$work/user"
echo keep >"$work/user/notes.txt"
if (cd "$work" && sh "$demo" user) >"$work/refused.out" 2>&1; then
  fail "a directory with a user's file was accepted"
fi
grep -q "refusing" "$work/refused.out" || fail "no refusal message"
[ "$(cat "$work/user/notes.txt" 2>/dev/null)" = keep ] || fail "file lost"

# A relative slot is taken from the caller's directory, and a slot the
# script made may be used again.
for run in 1 2; do
  (cd "$work" && sh "$demo" mine) >"$work/mine$run.out" 2>&1 ||
    fail "run $run on its own slot failed"
  [ "$(tail -n 1 "$work/mine$run.out")" = "slot: $work/mine" ] ||
    fail "run $run: slot line not the absolute path"
  # The summary ends with keldrun's end, the status and the slot; the
  # messages stay in the record.
  [ "$(tail -n 2 "$work/mine$run.out" | head -n 1)" = "exit status: 0" ] ||
    fail "run $run: exit status not just before the slot"
  grep -q "^keldrun: Job end: status 0 (job complete); " "$work/mine$run.out" ||
    fail "run $run: no end line"
  if grep -q '^  \[' "$work/mine$run.out"; then
    fail "run $run: the summary lists the messages"
  fi
  [ -s "$work/mine/stderr.txt" ] || fail "run $run: no log"
done

# Two runs at once without a slot: both finish, each with its own log.
(cd "$work" && sh "$demo") >"$work/a.out" 2>&1 &
a=$!
(cd "$work" && sh "$demo") >"$work/b.out" 2>&1 &
b=$!
wait $a || fail "first concurrent run failed"
wait $b || fail "second concurrent run failed"
slot_a=$(sed -n 's/^slot: //p' "$work/a.out")
slot_b=$(sed -n 's/^slot: //p' "$work/b.out")
[ -n "$slot_a" ] && [ "$slot_a" != "$slot_b" ] || fail "runs shared a slot"
for s in "$slot_a" "$slot_b"; do
  [ -n "$s" ] && [ -s "$s/stderr.txt" ] || fail "no log in '$s'"
  case $s in
  /tmp/keldrun-demo/slot.*) rm -rf "$s" "$s.vbox" ;;
  esac
done

[ $status -ne 0 ] && cat "$work"/*.out
rm -rf "$work"
exit $status
