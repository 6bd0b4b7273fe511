#!/bin/sh
# Installs what the QEMU guest needs from Debian's packages: the emulator,
# its disk tool, a static busybox and a kernel for the guest image, and the
# tools that pack the image and the disk. Quiet when all is there.
set -eu

need=""
for p in qemu-system-x86 qemu-utils busybox-static linux-image-amd64 \
    e2fsprogs cpio xz-utils util-linux; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q ' installed$' ||
    need="$need $p"
done

[ -z "$need" ] && exit 0
echo "installing:$need"
apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  $need >/dev/null
