#!/bin/sh
# tools/run_demo.sh --qemu runs the demo job to its end in a real VM: the
# guest's own log lines reach VBox.log, and no QEMU process is left.
# Usage: run_demo_qemu_test.sh SOURCE_DIR BUILD_DIR; exit status 77 (a
# skip) where QEMU or the guest image's tools are missing.
set -u
for tool in qemu-system-x86_64 qemu-img mke2fs cpio; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is missing; tools/qemuguest/install_packages.sh installs it"
    exit 77
  fi
done
export KELDRUN_DEMO_BUILD=$2
export KELDRUN_DEMO_STEPS=4
work=$(mktemp -d /tmp/keldrun-demo-test.XXXXXX)
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

(cd "$work" && sh "$1/tools/run_demo.sh" --qemu slot) >"$work/out" 2>&1 ||
  fail "the demo did not end with status 0"
grep -q '^orvik_finish_called: 0\\nThe demo job finished all 4 steps\.\\n\\nnotice$' \
  "$work/out" || fail "no completion message from the guest"
log=$(ls "$work"/slot/orvik_*/Logs/VBox.log 2>/dev/null | head -n 1)
grep -q 'Guest Log: demo: starting at step 0 (restored: 0)$' "$log" 2>/dev/null ||
  fail "the guest's log did not reach VBox.log"
pid=$(sed -n 's/.*Process ID: \([0-9]*\)$/\1/p' "$log" 2>/dev/null)
grep -q "Successfully started VM. (PID = '$pid')" "$work/slot/stderr.txt" ||
  fail "keldrun did not watch the VM process VBox.log names"
if [ -n "$pid" ] && [ -e "/proc/$pid" ]; then
  fail "the VM process $pid is still there"
fi

if [ $status -ne 0 ]; then
  cat "$work/out"
  [ -n "$log" ] && cat "$log"
else
  rm -rf "$work"
fi
exit $status
