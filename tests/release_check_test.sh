#!/bin/sh
# tools/release.sh stops before it builds anything when a tool or library
# it needs is missing, and names the Debian package that has it.
# Usage: release_check_test.sh SOURCE_DIR
set -u
release=$1/tools/release.sh
work=$(mktemp -d /tmp/keldrun-release-test.XXXXXX)
status=0
fail() {
  echo "FAIL: $*"
  status=1
}
real_gxx=$(command -v g++)

# bin_without NAME DIR: DIR, made a PATH directory holding every program
# but NAME.
bin_without() {
  dir=$work/$2
  mkdir -p "$dir"
  for program in /usr/bin/* /bin/*; do
    name=${program##*/}
    [ "$name" = "$1" ] || [ -e "$dir/$name" ] || ln -s "$program" "$dir/$name"
  done
  echo "$dir"
}

# A g++ without the 32-bit libraries: -m32 links nothing.
multilib_less=$(bin_without g++ multilib-less)
cat >"$multilib_less/g++" <<EOF_GXX
#!/bin/sh
for arg; do
  [ "\$arg" = -m32 ] && { echo "cannot find -lstdc++" >&2; exit 1; }
done
exec "$real_gxx" "\$@"
EOF_GXX
chmod +x "$multilib_less/g++"

# Each row: the PATH, then the part of the message that names the package.
while IFS='|' read -r path message; do
  [ -n "$path" ] || continue
  out=$work/out
  if PATH=$path /bin/sh "$release" "$work/dist" >"$out" 2>&1; then
    fail "$message: the release was made"
  fi
  grep -qF "$message" "$out" || fail "no '$message' in: $(cat "$out")"
  [ ! -e "$work/dist" ] || fail "$message: the release directory was made"
done <<EOF_ROWS
$(bin_without g++ no-gxx)|release: g++ is missing; Debian's package g++ has it
$(bin_without readelf no-readelf)|release: readelf is missing; Debian's package binutils
$multilib_less|Debian's package g++-multilib has what it needs
EOF_ROWS

rm -rf "$work"
exit $status
