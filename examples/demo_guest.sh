#!/bin/sh
# The demo job's guest, run by the simulated VM as its disk image. It works
# in 60 steps of about a second, keeping its own step count in the shared
# folder so that a job resumed after a quit goes on where it stopped.
# Each step it writes its progress and touches its heartbeat; at step 20 it
# drops a trickle message, at step 40 it hands over a file for upload, and
# after the last step it writes the completion trigger with a message.
shared=$VBOXSIM_SHARED_SHARED
steps=60
log=${VBOXSIM_GUEST_LOG:-/dev/null}

# Files keldrun reads are written beside their name and renamed into
# place, so that it never sees half a file.
put() {
  printf "$2" > "$shared/.$1.tmp" && mv "$shared/.$1.tmp" "$shared/$1"
}

step=$(cat "$shared/steps_done" 2>/dev/null || echo 0)
echo "demo: starting at step $step (restored: $VBOXSIM_RESTORED)" >> "$log"
while [ "$step" -lt "$steps" ]; do
  # Some real work, so that the VM shows CPU time.
  n=0
  while [ "$n" -lt 20000 ]; do n=$((n + 1)); done
  sleep 1
  step=$((step + 1))
  echo "$step" > "$shared/steps_done"
  permille=$((step * 1000 / steps))
  put progress "$((permille / 1000)).$(printf %03d $((permille % 1000)))\n"
  touch "$shared/heartbeat"
  if [ "$step" -eq 20 ]; then
    put results_trickle "<step>20</step><note>a third done</note>\n"
    echo "demo: trickle sent" >> "$log"
  fi
  if [ "$step" -eq 40 ]; then
    put result.dat "partial result after 40 steps\n"
    echo "demo: upload requested" >> "$log"
  fi
done
echo "demo: done" >> "$log"
# Status 0, notice on, then the message for the volunteer.
put completed "0\n1\nThe demo job finished all $steps steps.\n"
# keldrun powers the VM off once it has seen the trigger.
exec sleep 600
