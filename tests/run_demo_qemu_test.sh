#!/bin/sh
# tools/run_demo.sh --qemu runs the demo job to its end in a real VM: the
# guest's own log lines reach keldrun, and no QEMU process is left.
# Usage: run_demo_qemu_test.sh SOURCE_DIR BUILD_DIR; exit status 77 (a
# skip) where QEMU or the guest image's tools are missing.
set -u
for tool in qemu-system-x86_64 qemu-img mke2fs cpio; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is missing; tools/qemuguest/install_packages.sh installs it"
    exit 77
  fi
done
. "$1/tests/run_demo_common.sh"
export KELDRUN_DEMO_STEPS=4

(cd "$work" && sh "$demo" --qemu slot) >"$work/out" 2>&1 ||
  fail "the demo did not end with status 0"
grep -q '^orvik_finish_called: 0\\nThe demo job finished all 4 steps\.\\n\\nnotice$' \
  "$work/out" || fail "no completion message from the guest"
# The VM's disk was a VDI made from the script, and the VM's CPU time is
# an emulated boot's (seconds), not the script guest's fraction of one.
head -c 40 "$work/slot.vbox/vm_image.vdi" 2>/dev/null |
  grep -q 'Virtual Disk Image' || fail "no VDI made from the guest"
cpu=$(sed -n 's/^cpu time: //p' "$work/out")
awk -v c="${cpu:-0}" 'BEGIN { exit !(c >= 2) }' ||
  fail "CPU time '$cpu' is not a real VM's"
log=$work/slot/stderr.txt
# keldrun copies the guest's log lines, which came over a serial port.
grep -q 'Guest Log: demo: starting at step 0 (restored: 0)$' "$log" ||
  fail "the guest's log did not reach keldrun"
grep -q 'Guest Log: demo: done$' "$log" || fail "the guest did not finish"
for cmdline in /proc/[0-9]*/cmdline; do
  if tr '\0' ' ' <"$cmdline" 2>/dev/null | grep -q "^qemu-system.*$work/"; then
    fail "a QEMU process of the run is left: $cmdline"
  fi
done

if [ $status -ne 0 ]; then
  cat "$work/out"
  cat "$log"
else
  rm -rf "$work"
fi
exit $status
