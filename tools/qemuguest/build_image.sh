#!/bin/sh
# Builds the QEMU guest's kernel and initramfs into OUT_DIR (default
# ./qemuguest) from the installed Debian kernel and busybox: OUT_DIR/vmlinuz
# and OUT_DIR/initrd.img. Does nothing when they were built from the same
# kernel, busybox and init. KERNEL may name another /boot/vmlinuz-*, and
# MODULES another directory of its modules.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-qemuguest}
kernel=${KERNEL:-$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1)}
[ -r "$kernel" ] || { echo "build_image: no kernel in /boot" >&2; exit 1; }
version=${kernel#/boot/vmlinuz-}
moddir=${MODULES:-/lib/modules/$version}
[ -r "$moddir/modules.dep" ] || {
  echo "build_image: no modules.dep in $moddir" >&2; exit 1; }
# busybox-static's: the initramfs has no C library.
busybox=${BUSYBOX:-/bin/busybox}

# What the guest needs: shared folders, the disk, the floppy, the network
# card, the firmware config that carries the VM's facts, and the power
# button.
wanted="9p 9pnet_virtio virtio_pci virtio_blk virtio_net crc32c_generic ext4
floppy qemu_fw_cfg button evdev"

mkdir -p "$out"
exec 9> "$out/.lock"
flock 9

key=$(cat "$kernel" "$busybox" "$here/init" "$0" "$moddir/modules.dep" |
  md5sum | cut -d' ' -f1)
if [ -r "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$key" ] &&
   [ -r "$out/vmlinuz" ] && [ -r "$out/initrd.img" ]; then
  exit 0
fi

root=$(mktemp -d "$out/root.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/bin" "$root/modules" "$root/proc" "$root/sys" "$root/dev"
cp "$busybox" "$root/bin/busybox"
for applet in $("$busybox" --list); do
  [ "$applet" = busybox ] || ln -s busybox "$root/bin/$applet"
done
cp "$here/init" "$root/init"
chmod 755 "$root/init"

# Each module after the ones it depends on, each once.
order=""
add_module() {
  local line path deps d name
  line=$(grep -E "(^|/)$1\.ko(\.xz|\.zst|\.gz)?:" "$moddir/modules.dep" |
         head -n 1)
  [ -n "$line" ] || { echo "build_image: no module $1" >&2; exit 1; }
  path=${line%%:*}
  deps=${line#*:}
  for d in $deps; do
    name=$(basename "$d"); name=${name%%.ko*}
    add_module "$name"
  done
  case " $order " in *" $1 "*) return ;; esac
  order="$order $1"
  case "$path" in
    *.xz) xz -dc "$moddir/$path" > "$root/modules/$1.ko" ;;
    *.zst) zstd -qdc "$moddir/$path" > "$root/modules/$1.ko" ;;
    *.gz) gzip -dc "$moddir/$path" > "$root/modules/$1.ko" ;;
    *) cp "$moddir/$path" "$root/modules/$1.ko" ;;
  esac
}
for m in $wanted; do add_module "$m"; done
for m in $order; do echo "$m.ko"; done > "$root/modules/order"

(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 > "$out/initrd.tmp"
cp "$kernel" "$out/vmlinuz.tmp"
mv "$out/initrd.tmp" "$out/initrd.img"
mv "$out/vmlinuz.tmp" "$out/vmlinuz"
echo "$key" > "$out/stamp"
