#!/bin/sh
# Builds the release into DIR (default dist/, relative to the current
# directory): keldrun for 64-bit and 32-bit x86 as static executables, so
# that they start on any x86 Linux whatever its C library, stripped, named
# keldrun_<version>_<platform>, and SHA256SUMS for them.
# Usage: tools/release.sh [DIR]
# Builds in build-dist-x86_64/ and build-dist-i686/ of the source tree; the
# 32-bit build needs the multilib compiler (Debian's g++-multilib).
# CMAKE_BUILD_PARALLEL_LEVEL sets the number of build jobs (default: all
# processors).
set -eu
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-dist}
case $out in
/*) ;;
*) out=$caller/$out ;;
esac
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}

fail() {
  echo "release: $*" >&2
  exit 1
}

# need COMMAND PACKAGE: stops at once, naming the Debian package, when
# COMMAND is missing.
need() {
  command -v "$1" >/dev/null 2>&1 ||
    fail "$1 is missing; Debian's package $2 has it (apt-get install $2)"
}
need cmake cmake
need g++ g++
need readelf binutils
need strip binutils
need nm binutils
need sha256sum coreutils

# links_static FLAGS: a static C++ program links with these flags, as the
# builds' will have to; a missing library shows here in a second, not
# after a build as a linker error.
probe=$(mktemp -d /tmp/keldrun-release.XXXXXX)
trap 'rm -rf "$probe"' EXIT
links_static() {
  printf '#include <string>\nint main() { return std::string("").size(); }\n' \
    >"$probe/p.cc"
  g++ "$1" -static -o "$probe/p" "$probe/p.cc" >"$probe/log" 2>&1
}
links_static -m64 ||
  fail "a static 64-bit program does not link; Debian's packages" \
    "libc6-dev and libstdc++-12-dev have what it needs:" \
    "$(tail -n 1 "$probe/log")"
links_static -m32 ||
  fail "a static 32-bit program does not link; Debian's package" \
    "g++-multilib has what it needs (apt-get install g++-multilib)"

# build PLATFORM FLAGS: configures and builds keldrun alone in its own
# directory; the build's output is shown only when it fails.
build() {
  dir=$root/build-dist-$1
  log=$dir/release.log
  mkdir -p "$dir"
  if ! {
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release \
      -DKELDRUN_STATIC=ON -DKELDRUN_TESTS=OFF \
      -DCMAKE_C_FLAGS="$2" -DCMAKE_CXX_FLAGS="$2" \
      -DCMAKE_EXE_LINKER_FLAGS="$2" &&
      cmake --build "$dir" -j "$jobs" --target keldrun
  } >"$log" 2>&1; then
    cat "$log" >&2
    fail "the $1 build failed (log: $log)"
  fi
}

# version_of PROGRAM: the version that PROGRAM --version reports.
version_of() {
  "$1" --version | sed -n 's/^keldrun (\([0-9]*\.[0-9]*\.[0-9]*\))$/\1/p'
}

build x86_64 -m64
build i686 -m32
version=$(version_of "$root/build-dist-x86_64/driver/keldrun")
[ -n "$version" ] || fail "no version from keldrun --version"
[ "$(version_of "$root/build-dist-i686/driver/keldrun")" = "$version" ] ||
  fail "the two builds report different versions"

mkdir -p "$out"
# Only what an earlier run made goes; anything else in DIR stays.
rm -f "$out"/keldrun_*-pc-linux-gnu "$out/SHA256SUMS"
names=""
for platform in x86_64 i686; do
  built=$root/build-dist-$platform/driver/keldrun
  # No program interpreter: the executable needs no loader or C library.
  if readelf -l "$built" | grep -q 'Requesting program interpreter'; then
    fail "$built is not static"
  fi
  name=keldrun_${version}_$platform-pc-linux-gnu
  strip --strip-all -o "$out/$name" "$built"
  # The client looks these up in the dynamic symbol table, which stripping
  # keeps.
  for symbol in orvik_failed_file orvik_catch_signal; do
    nm -D "$out/$name" | grep -qw "$symbol" ||
      fail "$name does not export $symbol"
  done
  names="$names $name"
done
(cd "$out" && sha256sum $names >SHA256SUMS)
echo "release $version in $out:"
(cd "$out" && ls -l $names SHA256SUMS)
