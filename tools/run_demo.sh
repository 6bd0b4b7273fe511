#!/bin/sh
# Builds keldrun and the simulators, then runs the example job in a fresh
# slot the way the client does, with the simulated VirtualBox on PATH.
# Usage: tools/run_demo.sh [SLOT_DIR] [SCENARIO]
set -e
cd "$(dirname "$0")/.."
root=$PWD
slot=${1:-/tmp/keldrun-demo/slot}
scenario=${2:-}

cmake --preset default >/dev/null
cmake --build --preset default --target keldrun orvik-clientsim VBoxManage

rm -rf "$slot" "$slot.vbox"
mkdir -p "$(dirname "$slot")"
export PATH="$root/build/tools/vboxsim/bin:$PATH"
export VBOX_USER_HOME="$slot.vbox"
set -- --slot "$slot" --file "$root/examples/vbox_job.xml"
[ -n "$scenario" ] && set -- "$@" --scenario "$scenario"
"$root/build/tools/clientsim/bin/orvik-clientsim" "$@" -- "$root/build/driver/keldrun"
echo "slot: $slot (its log is $slot/stderr.txt)"
