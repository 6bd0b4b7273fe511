#!/bin/sh
# Builds keldrun and the simulators, then runs the demo job in a slot the
# way the client does, with the simulated VirtualBox on PATH, and shows a
# live progress line: the VM's state, and the progress and CPU time keldrun
# reports to the client, and its job clock.
# Usage: tools/run_demo.sh [SLOT_DIR] [SCENARIO]
#        tools/run_demo.sh --resume [SLOT_DIR]
# --resume runs the job with a suspend, a resume and a quit, then starts it
# again in the same slot, where it goes on from the checkpoint.
# Without SLOT_DIR every run gets a fresh slot under /tmp/keldrun-demo. A
# named SLOT_DIR (relative to the current directory) is emptied only when an
# earlier demo made it; any other directory that is not empty is refused.
# KELDRUN_DEMO_STEPS sets the guest's length in seconds (default 60).
set -e
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD
resume=""
if [ "${1:-}" = --resume ]; then
  resume=1
  shift
  scenario="10 suspend; 15 resume; 30 quit"
else
  scenario=${2:-}
fi
marker=.keldrun-demo-slot

# True when $1 may be emptied: missing, an empty directory, or marked.
ours_or_empty() {
  [ ! -e "$1" ] && [ ! -L "$1" ] && return 0
  [ -d "$1" ] && [ ! -L "$1" ] || return 1
  [ -f "$1/$marker" ] && return 0
  [ -z "$(ls -A "$1")" ]
}

if [ -n "${1:-}" ]; then
  case $1 in
  /*) slot=$1 ;;
  *) slot=$caller/$1 ;;
  esac
  # "dir/" would put its VirtualBox home inside the slot.
  while [ "$slot" != / ] && [ "${slot%/}" != "$slot" ]; do slot=${slot%/}; done
  for dir in "$slot" "$slot.vbox"; do
    if ! ours_or_empty "$dir"; then
      echo "run_demo.sh: $dir exists and is not a slot this script made;" \
        "refusing to empty it" >&2
      exit 2
    fi
  done
  rm -rf "$slot" "$slot.vbox"
  mkdir -p "$slot" "$slot.vbox"
else
  mkdir -p /tmp/keldrun-demo
  slot=$(mktemp -d /tmp/keldrun-demo/slot.XXXXXX)
  mkdir "$slot.vbox"
fi
slot=$(cd "$slot" && pwd -P)
for dir in "$slot" "$slot.vbox"; do
  echo "made by tools/run_demo.sh; a later run may empty it" >"$dir/$marker"
done

# KELDRUN_DEMO_BUILD names a build tree that already holds the programs
# (the tests use their own); otherwise the default preset is built, one
# demo at a time, as demos started at once share its directory.
build=${KELDRUN_DEMO_BUILD:-}
if [ -z "$build" ]; then
  build=$root/build
  mkdir -p "$build"
  flock "$build/.run_demo.lock" sh -c '
    cmake --preset default >/dev/null
    cmake --build --preset default --target keldrun orvik-clientsim VBoxManage'
fi

export PATH="$build/tools/vboxsim/bin:$PATH"
export VBOX_USER_HOME="$slot.vbox"
# The guest inherits it through keldrun and VBoxManage.
export KELDRUN_DEMO_STEPS="${KELDRUN_DEMO_STEPS:-60}"
record=$slot.vbox/messages.txt

# The text of element $1 in the text $2.
element() {
  printf '%s\n' "$2" | sed -n "s:.*<$1>\([^<]*\)</$1>.*:\1:p" | tail -n 1
}

# One progress line from what the run has left so far.
progress_line() {
  report=$(grep ' status_out in ' "$record" 2>/dev/null | tail -n 1)
  fraction=$(element fraction_done "$report")
  cpu=$(element current_cpu_time "$report")
  clock=$(element elapsed_time "$(cat "$slot/graphics_status.xml" 2>/dev/null)")
  vm=$(VBoxManage -q list vms 2>/dev/null | sed -n '1s/^"\([^"]*\)".*/\1/p')
  state=none
  if [ -n "$vm" ]; then
    state=$(VBoxManage -q showvminfo "$vm" --machinereadable 2>/dev/null |
      sed -n 's/^VMState="\(.*\)"$/\1/p')
  fi
  awk -v s="$state" -v f="${fraction:--1}" -v c="${cpu:--1}" \
    -v e="${clock:--1}" 'BEGIN {
      line = sprintf("VM %-9s", s)
      line = line (f < 0 ? "  progress     -" : sprintf("  progress %5.1f%%", f * 100))
      line = line (c < 0 ? "  CPU      -" : sprintf("  CPU %6.1f s", c))
      line = line (e < 0 ? "  job time    -" : sprintf("  job time %4d s", e))
      print line
    }'
}

# Runs the task once in the slot with scenario $1 and shows its progress
# until it ends; then the client's summary. Fails unless keldrun ended
# with status 0.
run_task() {
  set -- --slot "$slot" --file "$root/examples/vbox_job.xml" \
    --symlink "$root/examples/demo_guest.sh=vm_image.vdi" \
    --quiet --record "$record" ${1:+--scenario "$1"}
  : >"$record"
  "$build/tools/clientsim/bin/orvik-clientsim" "$@" -- \
    "$build/driver/keldrun" >"$slot.vbox/summary.txt" 2>&1 &
  client=$!
  last=""
  while kill -0 "$client" 2>/dev/null; do
    line=$(progress_line)
    if [ -t 1 ]; then
      printf '\r%s\033[K' "$line"
    elif [ "$line" != "$last" ]; then
      echo "$line"
    fi
    last=$line
    sleep 1
  done
  [ -t 1 ] && echo
  wait "$client" || true
  cat "$slot.vbox/summary.txt"
  grep -q '^program: exit status 0$' "$slot.vbox/summary.txt"
}

status=0
if [ -n "$resume" ]; then
  echo "First run: suspend at 10 s, resume at 15 s, quit at 30 s."
  run_task "$scenario" || status=$?
  saved=$(element elapsed_time "$(cat "$slot/vbox_checkpoint.xml" 2>/dev/null)")
  echo "keldrun saved the job clock at ${saved:-?} seconds; starting the" \
    "task again in the same slot."
  run_task "" || status=$?
else
  run_task "$scenario" || status=$?
fi
echo "slot: $slot (its log is $slot/stderr.txt)"
exit $status
