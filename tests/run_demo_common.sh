# Sourced by the tests of tools/run_demo.sh, which are called as
# "sh TEST SOURCE_DIR BUILD_DIR". Sets `demo` (the script under test),
# `work` (a fresh directory), `status` (0) and fail, which reports one
# fault and makes the status 1.
set -u
demo=$1/tools/run_demo.sh
export KELDRUN_DEMO_BUILD=$2
work=$(mktemp -d /tmp/keldrun-demo-test.XXXXXX)
status=0
fail() {
  echo "FAIL: $*"
  status=1
}
