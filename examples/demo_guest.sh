#!/bin/sh
# The demo job's guest, run by the simulated VM as its disk image. It works
# in steps of about a second (60, or KELDRUN_DEMO_STEPS), keeping its own
# step count in the shared folder so that a job resumed after a quit goes on
# where it stopped. Each step it writes its progress and touches its
# heartbeat; a third of the way it hands over a file for upload, at two
# thirds it drops a trickle message, and after the last step it writes the
# completion trigger with a message. keldrun looks for trickles and uploads
# every ten seconds and ends the job at its completion trigger, so the
# guest first waits until the trickle is gone: by then the upload went too.
shared=$VBOXSIM_SHARED_SHARED
steps=${KELDRUN_DEMO_STEPS:-60}
upload_at=$(((steps + 2) / 3))
trickle_at=$(((2 * steps + 2) / 3))
log=${VBOXSIM_GUEST_LOG:-/dev/null}

# Files that keldrun, or the guest after a restart, reads are written
# beside their name and renamed into place, so that no reader sees half a
# file.
put() {
  printf "$2" > "$shared/.$1.tmp" && mv "$shared/.$1.tmp" "$shared/$1"
}

step=$(cat "$shared/steps_done" 2>/dev/null || echo 0)
echo "demo: starting at step $step (restored: $VBOXSIM_RESTORED)" >> "$log"
while [ "$step" -lt "$steps" ]; do
  # Some real work, so that the VM shows CPU time.
  n=0
  while [ "$n" -lt 100000 ]; do n=$((n + 1)); done
  sleep 1
  step=$((step + 1))
  put steps_done "$step\n"
  permille=$((step * 1000 / steps))
  put progress "$((permille / 1000)).$(printf %03d $((permille % 1000)))\n"
  touch "$shared/heartbeat"
  if [ "$step" -eq "$upload_at" ]; then
    put result.dat "partial result after $step steps\n"
    echo "demo: file for upload written" >> "$log"
  fi
  if [ "$step" -eq "$trickle_at" ]; then
    put results_trickle "<step>$step</step><note>two thirds done</note>\n"
    echo "demo: trickle written" >> "$log"
  fi
done
waited=0
while [ -e "$shared/results_trickle" ] && [ "$waited" -lt 120 ]; do
  sleep 1
  waited=$((waited + 1))
done
echo "demo: done" >> "$log"
# Status 0, notice on, then the message for the volunteer.
put completed "0\n1\nThe demo job finished all $steps steps.\n"
# keldrun powers the VM off once it has seen the trigger.
exec sleep 600
