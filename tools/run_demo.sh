#!/bin/sh
# Builds keldrun and the simulators, then runs the example job in a slot the
# way the client does, with the simulated VirtualBox on PATH.
# Usage: tools/run_demo.sh [SLOT_DIR] [SCENARIO]
# Without SLOT_DIR every run gets a fresh slot under /tmp/keldrun-demo. A
# named SLOT_DIR (relative to the current directory) is emptied only when an
# earlier demo made it; any other directory that is not empty is refused.
set -e
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD
scenario=${2:-}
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
set -- --slot "$slot" --file "$root/examples/vbox_job.xml"
[ -n "$scenario" ] && set -- "$@" --scenario "$scenario"
"$build/tools/clientsim/bin/orvik-clientsim" "$@" -- "$build/driver/keldrun"
echo "slot: $slot (its log is $slot/stderr.txt)"
