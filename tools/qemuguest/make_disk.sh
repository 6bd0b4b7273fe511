#!/bin/sh
# Turns a directory into a QEMU guest's disk: an ext4 file system holding
# the directory's files, as a VDI. The guest runs the disk's /guest.
#   make_disk.sh DIR OUT.vdi [SIZE_MB]
# SIZE_MB defaults to the directory's size plus 16 MB of room.
set -eu

[ $# -ge 2 ] || { echo "usage: make_disk.sh DIR OUT.vdi [SIZE_MB]" >&2; exit 2; }
dir=$1
vdi=$2
[ -d "$dir" ] || { echo "make_disk: $dir is not a directory" >&2; exit 1; }
[ -x "$dir/guest" ] || echo "make_disk: warning: $dir/guest is not an executable" >&2
size=${3:-$(( $(du -sm "$dir" | cut -f1) + 16 ))}

raw=$(mktemp "${vdi}.raw.XXXXXX")
trap 'rm -f "$raw"' EXIT
mke2fs -q -F -t ext4 -d "$dir" "$raw" "${size}M"
qemu-img convert -f raw -O vdi "$raw" "$vdi.tmp"
mv "$vdi.tmp" "$vdi"
