#!/bin/sh
# Builds keldrun and the simulators, then runs a job in a slot the way the
# client does, with the simulated VirtualBox on PATH, and shows a live
# progress line: the VM's state, and the progress and CPU time keldrun
# reports to the client, and its job clock.
# Usage: tools/run_demo.sh [OPTION]... [SLOT_DIR] [SCENARIO]
#        tools/run_demo.sh --resume [OPTION]... [SLOT_DIR [SCENARIO]]
# Options (files relative to the current directory):
#   --job FILE         the job file, put into the slot as vbox_job.xml
#                      (default examples/vbox_job.xml)
#   --guest FILE       the simulated VM's disk, copied into the slot as
#                      vm_image.vdi; an executable script runs as the guest
#                      (default examples/demo_guest.sh)
#   --link-image       link the disk into the slot instead of copying it
#                      (as the client does for an image the project does
#                      not mark to be copied; QEMU refuses to write it)
#   --file FILE        one more input file, copied into the slot under its
#                      own name (repeatable)
#   --init NAME=VALUE  an init_data.xml value for the client simulator
#                      (repeatable)
#   --vbox-rule RULE   a line of the simulated VirtualBox's rules file, e.g.
#                      'vm crash_after=10 kind=aborted' (repeatable; see
#                      tools/vboxsim/README.md)
#   --qemu             run the guest in a real VM (QEMU; see
#                      tools/qemuguest/README.md): a script guest is put on
#                      a VDI disk as the VM's program, any other guest is
#                      taken as such a disk already
# --resume runs the job with a suspend, a resume and a quit (or with the
# SCENARIO given, which should end in a quit), then starts it again in the
# same slot, where it goes on from the checkpoint.
# Without SLOT_DIR every run gets a fresh slot under /tmp/keldrun-demo. A
# named SLOT_DIR (relative to the current directory) is emptied only when an
# earlier demo made it; any other directory that is not empty is refused.
# KELDRUN_DEMO_STEPS sets the demo guest's length in seconds (default 60).
set -e
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD

usage() {
  echo "run_demo.sh: $1" >&2
  echo "usage: tools/run_demo.sh [--resume] [--qemu] [--job FILE]" \
    "[--guest FILE] [--link-image] [--file FILE]... [--init NAME=VALUE]..." \
    "[--vbox-rule RULE]... [SLOT_DIR] [SCENARIO]" >&2
  exit 2
}

# $1 as an absolute path, taken from the caller's directory.
from_caller() {
  case $1 in
  /*) printf '%s\n' "$1" ;;
  *) printf '%s\n' "$caller/$1" ;;
  esac
}

resume=""
qemu=""
job=$root/examples/vbox_job.xml
guest=$root/examples/demo_guest.sh
image_option=--file
rules=""
# The client simulator's slot options, one a line (names may hold blanks).
inputs=""
add_input() {
  inputs="$inputs$1
$2
"
}
positional=0
slot_arg=""
scenario=""
while [ $# -gt 0 ]; do
  case $1 in
  --resume) resume=1 ;;
  --qemu) qemu=1 ;;
  --link-image) image_option=--symlink ;;
  --job | --guest | --file | --init | --vbox-rule)
    [ $# -ge 2 ] || usage "$1 needs a value"
    case $1 in
    --job) job=$(from_caller "$2") ;;
    --guest) guest=$(from_caller "$2") ;;
    --file)
      file=$(from_caller "$2")
      [ -f "$file" ] || usage "no file $2"
      add_input --file "$file"
      ;;
    --init) add_input --init "$2" ;;
    --vbox-rule)
      case $2 in
      *'
'*) usage "a --vbox-rule is one line" ;;
      esac
      rules="$rules$2
"
      ;;
    esac
    shift
    ;;
  --*) usage "unknown option $1" ;;
  *)
    positional=$((positional + 1))
    case $positional in
    1) slot_arg=$1 ;;
    2) scenario=$1 ;;
    *) usage "too many arguments" ;;
    esac
    ;;
  esac
  shift
done
[ -f "$job" ] || usage "no job file $job"
# A missing guest is left to keldrun, which names it; only warn here.
if [ ! -e "$guest" ]; then
  echo "run_demo.sh: warning: no guest $guest" >&2
elif [ "$(head -c 2 "$guest")" = "#!" ] && [ ! -x "$guest" ]; then
  echo "run_demo.sh: warning: $guest is a script but not executable," \
    "so the VM only idles (chmod +x it)" >&2
fi
if [ -n "$resume" ]; then
  first_run="First run: $scenario."
  if [ -z "$scenario" ]; then
    scenario="10 suspend; 15 resume; 30 quit"
    first_run="First run: suspend at 10 s, resume at 15 s, quit at 30 s."
  fi
fi
marker=.keldrun-demo-slot

# True when $1 may be emptied: missing, an empty directory, or marked.
ours_or_empty() {
  [ ! -e "$1" ] && [ ! -L "$1" ] && return 0
  [ -d "$1" ] && [ ! -L "$1" ] || return 1
  [ -f "$1/$marker" ] && return 0
  [ -z "$(ls -A "$1")" ]
}

if [ -n "$slot_arg" ]; then
  slot=$(from_caller "$slot_arg")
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
# The simulator reads its rules from its home, which this script made.
[ -z "$rules" ] || printf '%s' "$rules" >"$slot.vbox/vboxsim-rules.txt"

# KELDRUN_DEMO_BUILD names a build tree that already holds the programs
# (the tests use their own); otherwise they are built in build-demo, apart
# from the README's build/, one demo at a time, as demos started at once
# share it. The build's output is shown only when it fails.
build=${KELDRUN_DEMO_BUILD:-}
if [ -z "$build" ]; then
  build=$root/build-demo
  mkdir -p "$build"
  echo "Building keldrun and the simulators in $build ..."
  if ! flock "$build/.run_demo.lock" sh -c '
    cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release &&
      cmake --build "$2" -j "$(nproc)" \
        --target keldrun orvik-clientsim VBoxManage' \
    sh "$root" "$build" >"$build/demo_build.log" 2>&1; then
    cat "$build/demo_build.log" >&2
    echo "run_demo.sh: the build failed (output above)" >&2
    exit 2
  fi
fi

if [ -n "$qemu" ]; then
  for tool in qemu-system-x86_64 qemu-img mke2fs cpio; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "run_demo.sh: $tool is missing;" \
        "sh tools/qemuguest/install_packages.sh installs it" >&2
      exit 2
    fi
  done
  echo "Building the QEMU guest image in $build/qemuguest ..."
  if ! sh tools/qemuguest/build_image.sh "$build/qemuguest" \
    >"$slot.vbox/image_build.log" 2>&1; then
    cat "$slot.vbox/image_build.log" >&2
    echo "run_demo.sh: the guest image could not be built (output above)" >&2
    exit 2
  fi
  export VBOXSIM_BACKEND=qemu VBOXSIM_QEMU_IMAGE="$build/qemuguest"
  case ${KELDRUN_DEMO_STEPS:-60} in
  '' | *[!0-9]*) usage "KELDRUN_DEMO_STEPS is not a number" ;;
  esac
  if [ -e "$guest" ] && [ "$(head -c 2 "$guest")" = "#!" ]; then
    # The VM's program is the script; the guest sees only the host's
    # VBOXSIM_ facts, so the demo's length is set on the disk.
    disk=$slot.vbox/disk
    mkdir -p "$disk"
    cp "$guest" "$disk/program"
    chmod 755 "$disk/program"
    printf '#!/bin/sh\nKELDRUN_DEMO_STEPS=%s exec ./program\n' \
      "${KELDRUN_DEMO_STEPS:-60}" >"$disk/guest"
    chmod 755 "$disk/guest"
    sh tools/qemuguest/make_disk.sh "$disk" "$slot.vbox/vm_image.vdi"
    guest=$slot.vbox/vm_image.vdi
  fi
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

# One progress line from what the run has left so far. Before keldrun
# registers the VM and after it removed it there is no state to show.
progress_line() {
  report=$(grep ' status_out in ' "$record" 2>/dev/null | tail -n 1)
  fraction=$(element fraction_done "$report")
  cpu=$(element current_cpu_time "$report")
  clock=$(element elapsed_time "$(cat "$slot/graphics_status.xml" 2>/dev/null)")
  vm=$(VBoxManage -q list vms 2>/dev/null | sed -n '1s/^"\([^"]*\)".*/\1/p')
  if [ -n "$vm" ]; then
    state=$(VBoxManage -q showvminfo "$vm" --machinereadable 2>/dev/null |
      sed -n 's/^VMState="\(.*\)"$/\1/p')
  elif tail -n "+$log_start" "$slot/stderr.txt" 2>/dev/null |
    grep -q 'Deregistering VM'; then
    state=removed
  else
    state="not made"
  fi
  awk -v s="$state" -v f="${fraction:--1}" -v c="${cpu:--1}" \
    -v e="${clock:--1}" 'BEGIN {
      line = sprintf("VM %-10s", s)
      line = line (f < 0 ? "  progress     -" : sprintf("  progress %5.1f%%", f * 100))
      line = line (c < 0 ? "  CPU      -" : sprintf("  CPU %6.1f s", c))
      line = line (e < 0 ? "  job time    -" : sprintf("  job time %4d s", e))
      print line
    }'
}

# The client's summary without its list of messages (those are in the
# record) and its shared-memory key, then keldrun's end line, its log and
# the exit status.
show_summary() {
  summary=$slot.vbox/summary.txt
  grep -v -e '^  \[' -e '^program: ' -e '^segment: ' "$summary" |
    sed "s|^messages received: .*|& (each in $record)|"
  grep -h 'Job end: ' "$slot/stderr.txt" 2>/dev/null | tail -n 1 |
    sed 's/^[^)]*): /keldrun: /'
  echo "keldrun's log: $slot/stderr.txt"
  # "program: killed by signal N" and the like when it did not exit.
  sed -n -e 's/^program: exit status /exit status: /p' \
    -e 's/^program: /exit status: none, /p' "$summary"
}

# Runs the task once in the slot with scenario $1 and shows its progress
# until it ends; then the client's summary. The disk is put into the slot
# only at the first run: a run again goes on with the disk the VM wrote.
# Fails unless keldrun ended with status 0.
run_task() {
  scenario_arg=$1
  set -- --slot "$slot" --file "$job=vbox_job.xml"
  [ -e "$slot/vm_image.vdi" ] || [ -L "$slot/vm_image.vdi" ] ||
    set -- "$@" "$image_option" "$guest=vm_image.vdi"
  # Each input took two lines: option, then value.
  while IFS= read -r option && IFS= read -r value; do
    set -- "$@" "$option" "$value"
  done <<EOF_INPUTS
$inputs
EOF_INPUTS
  set -- "$@" --quiet --record "$record" \
    ${scenario_arg:+--scenario "$scenario_arg"}
  : >"$record"
  log_start=$(($(cat "$slot/stderr.txt" 2>/dev/null | wc -l) + 1))
  accel=""
  "$build/tools/clientsim/bin/orvik-clientsim" "$@" -- \
    "$build/driver/keldrun" >"$slot.vbox/summary.txt" 2>&1 &
  client=$!
  last=""
  while kill -0 "$client" 2>/dev/null; do
    if [ -n "$qemu" ] && [ -z "$accel" ]; then
      # The VM's log says whether QEMU got KVM; it goes with the VM.
      accel=$(find "$slot" -name VBox.log -exec grep -h \
        'GuestSim: QEMU runs the guest' {} + 2>/dev/null | tail -n 1)
      if [ -n "$accel" ]; then
        [ -t 1 ] && printf '\r\033[K'
        echo "${accel#*GuestSim: }"
      fi
    fi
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
  show_summary
  grep -q '^program: exit status 0$' "$slot.vbox/summary.txt"
}

status=0
if [ -n "$resume" ]; then
  echo "$first_run"
  run_task "$scenario" || status=$?
  saved=$(element elapsed_time "$(cat "$slot/vbox_checkpoint.xml" 2>/dev/null)")
  echo "keldrun saved the job clock at ${saved:-?} seconds; starting the" \
    "task again in the same slot."
  run_task "" || status=$?
else
  run_task "$scenario" || status=$?
fi
echo "slot: $slot"
exit $status
