#!/bin/sh
# cmake --install into a fresh prefix gives the program, its manual page and
# the job-file reference, and nothing else: the simulators must never land
# beside a real VirtualBox. Every option of --help is in the manual page.
# Arguments: the cmake program, the build directory, the source directory.
set -eu
cmake=$1
build=$2
source=$3

prefix=$(mktemp -d /tmp/keldrun-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

program=$prefix/bin/keldrun
manual=$prefix/share/man/man1/keldrun.1
docs=$prefix/share/doc/keldrun/job_file.md

installed=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
expected="./bin/keldrun ./share/doc/keldrun/job_file.md ./share/man/man1/keldrun.1 "
[ "$installed" = "$expected" ] || fail "installed: $installed"

[ -x "$program" ] || fail "$program is not executable"
"$program" --version | grep -qx 'keldrun ([0-9]*\.[0-9]*\.[0-9]*)' ||
  fail "$program --version: $("$program" --version)"
cmp "$source/docs/keldrun.1" "$manual" || fail "manual page differs"
cmp "$source/docs/job_file.md" "$docs" || fail "job file reference differs"

# roff writes a dash in an option as \-.
plain=$(sed 's/\\-/-/g' "$manual")
for option in $("$program" --help | grep -o -- '--[a-z_-]*' | sort -u); do
  printf '%s\n' "$plain" | grep -qF -- "$option" ||
    fail "option $option is not in the manual page"
done

if command -v groff >/dev/null 2>&1; then
  warnings=$(groff -man -ww -z "$manual" 2>&1)
  [ -z "$warnings" ] || fail "groff: $warnings"
fi
echo "installed: $installed"
