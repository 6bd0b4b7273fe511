#!/bin/sh
# tools/run_demo.sh shows what reached the client: the trickle and the
# upload with their sizes and how the job ended, the VM's state word on the
# progress line, and no shared-memory key. It copies the disk into the slot
# unless told to link it, and a --vbox-rule makes the simulated VirtualBox
# fail as the rule says. Usage: run_demo_summary_test.sh SOURCE_DIR BUILD_DIR
. "$1/tests/run_demo_common.sh"

# A guest that tells whether its disk (itself) is a link or a copy.
cat >"$work/disk_guest.sh" <<'EOF_GUEST'
#!/bin/sh
if [ -L "$0" ]; then how=linked; else how=copied; fi
printf '0\n1\nThe disk was %s.\n' "$how" >"$VBOXSIM_SHARED_SHARED/.done" &&
  mv "$VBOXSIM_SHARED_SHARED/.done" "$VBOXSIM_SHARED_SHARED/done"
exec sleep 600
EOF_GUEST
chmod +x "$work/disk_guest.sh"
cat >"$work/disk_job.xml" <<'EOF_JOB'
<vbox_job>
  <os_name>Linux26</os_name>
  <memory_size_mb>64</memory_size_mb>
  <enable_shared_directory/>
  <completion_trigger_file>done</completion_trigger_file>
</vbox_job>
EOF_JOB

# All at once, each in its own slot.
(cd "$work" && KELDRUN_DEMO_STEPS=3 sh "$demo" demo) >"$work/demo.out" 2>&1 &
a=$!
(cd "$work" && sh "$demo" --job disk_job.xml --guest disk_guest.sh copy) \
  >"$work/copy.out" 2>&1 &
b=$!
(cd "$work" && sh "$demo" --job disk_job.xml --guest disk_guest.sh \
  --link-image link) >"$work/link.out" 2>&1 &
c=$!
(cd "$work" && sh "$demo" --vbox-rule '# the VM dies at its third second' \
  --vbox-rule 'vm crash_after=3 kind=aborted' crash) >"$work/crash.out" 2>&1 &
d=$!
wait $a || fail "the demo did not end with status 0"
wait $b || fail "the copied disk's job did not end with status 0"
wait $c || fail "the linked disk's job did not end with status 0"
if wait $d; then fail "the crash ended with status 0"; fi

out=$work/demo.out
# The demo's trickle and upload, with the sizes of what the guest wrote.
trickle=$(printf '<step>2</step><note>two thirds done</note>\n' | wc -c)
upload=$(printf 'partial result after 1 steps\n' | wc -c)
grep -qx 'trickles taken: 1' "$out" || fail "no trickle count"
grep -qx "  results_trickle: $trickle bytes" "$out" || fail "no trickle line"
grep -qx 'uploads asked: 1' "$out" || fail "no upload count"
grep -qx "  result.dat: $upload bytes (answered 0)" "$out" ||
  fail "no upload line"
grep -qx 'ended: the job completed: The demo job finished all 3 steps.' \
  "$out" || fail "the end is not told in words"
if grep -qi -e 'segment' -e 'key' "$out"; then fail "a shared-memory key"; fi
# The state word before the VM exists, while it runs and once it is gone.
words=$(sed -n 's/^VM \([a-z][a-z ]*[a-z]\)  *progress.*/\1/p' "$out" |
  uniq | tr '\n' ',')
case $words in
"not made,"*"running,"*"removed,") ;;
*) fail "state words '$words'" ;;
esac

grep -qx 'ended: the job completed: The disk was copied.' "$work/copy.out" ||
  fail "the disk was not copied into the slot"
grep -qx 'ended: the job completed: The disk was linked.' "$work/link.out" ||
  fail "--link-image did not link the disk"

out=$work/crash.out
grep -qx 'ended: the job failed with status 194' "$out" ||
  fail "the crash's end is not told"
grep -qx 'exit status: 194' "$out" || fail "no exit status 194"
grep -q 'VM Premature Shutdown Detected\.$' "$work/crash/stderr.txt" ||
  fail "keldrun did not see the crash"

[ $status -ne 0 ] && cat "$work"/*.out
rm -rf "$work"
exit $status
