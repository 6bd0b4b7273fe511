#!/bin/sh
# The README's own-job example, taken from the README as a newcomer would
# copy it, runs to its completion message with status 0.
# Usage: run_demo_readme_test.sh SOURCE_DIR BUILD_DIR
. "$1/tests/run_demo_common.sh"
export SRC=$1

# The indented block that starts with the example's comment line.
awk '
  /^    # A job of your own/ { on = 1 }
  on && /^[^ ]/ { exit }
  on { sub(/^    /, ""); print }
' "$SRC/README.md" >"$work/example.sh"
[ -s "$work/example.sh" ] || fail "no example in the README"
grep -q 'run_demo.sh --job' "$work/example.sh" ||
  fail "the example does not run run_demo.sh with --job"

(cd "$work" && sh ./example.sh) >"$work/out" 2>&1 ||
  fail "the example did not end with status 0"
grep -q '^orvik_finish_called: 0\\nCounted 3 words on 2 CPUs\.\\n\\nnotice$' \
  "$work/out" || fail "no completion message from the guest"
[ "$(tail -n 2 "$work/out" | head -n 1)" = "exit status: 0" ] ||
  fail "the summary does not end with the exit status"
slot=$(sed -n 's/^slot: //p' "$work/out")
[ -n "$slot" ] && [ -s "$slot/stderr.txt" ] || fail "no log in '$slot'"

[ $status -ne 0 ] && cat "$work/out"
case $slot in
/tmp/keldrun-demo/slot.*) rm -rf "$slot" "$slot.vbox" ;;
esac
rm -rf "$work"
exit $status
