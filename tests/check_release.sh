#!/bin/sh
# Checks a release made by tools/release.sh: the checksums hold, each
# executable is an ELF file of its platform (32-bit x86 or x86-64) and
# prints its version in an empty root directory, with no loader or library
# to lean on. Needs root for chroot.
# Usage: tests/check_release.sh DIR
set -eu
dir=$1
fail() {
  echo "FAIL: $*"
  exit 1
}

(cd "$dir" && sha256sum -c SHA256SUMS) || fail "checksums"

# header_bytes FILE OFFSET COUNT: the bytes as unsigned decimals.
header_bytes() {
  od -A n -t u1 -j "$2" -N "$3" "$1" | tr -s ' ' | sed 's/^ //; s/ $//'
}

checked=0
for platform in x86_64 i686; do
  set -- "$dir"/keldrun_*_"$platform"-pc-linux-gnu
  [ $# -eq 1 ] && [ -f "$1" ] || fail "not one $platform executable in $dir"
  program=$1
  name=${program##*/}
  version=${name#keldrun_}
  version=${version%%_*}
  # ELF magic, class (1: 32-bit, 2: 64-bit), little-endian; then e_machine
  # (3: i386, 62: x86-64).
  case $platform in
  x86_64) want_ident="127 69 76 70 2 1" want_machine="62 0" ;;
  i686) want_ident="127 69 76 70 1 1" want_machine="3 0" ;;
  esac
  [ "$(header_bytes "$program" 0 6)" = "$want_ident" ] ||
    fail "$name: ELF identification $(header_bytes "$program" 0 6)"
  [ "$(header_bytes "$program" 18 2)" = "$want_machine" ] ||
    fail "$name: ELF machine $(header_bytes "$program" 18 2)"

  empty=$(mktemp -d /tmp/keldrun-chroot.XXXXXX)
  cp "$program" "$empty/keldrun"
  said=$(chroot "$empty" /keldrun --version 2>&1) || {
    rm -rf "$empty"
    fail "$name --version in an empty root: $said"
  }
  rm -rf "$empty"
  [ "$said" = "keldrun ($version)" ] || fail "$name --version said: $said"
  echo "$name: $said in an empty root"
  checked=$((checked + 1))
done
echo "release checked: $checked executables"
