#!/bin/busybox sh
# shellcheck shell=dash
# The guest's first process: loads the virtio, 9p and vivid modules, mounts the host's root
# read-only and the result folder writable, and runs the test's guest script in a chroot of the
# host's root, so that the guest runs the host's own binaries. Powers off whatever happens.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

say() { echo "vivid-guest: $*"; }
finish() {
    sync
    poweroff -f
    sleep 5
}

# Modules in dependency order; each line is a file name and its arguments.
while read -r ko args; do
    [ -n "$ko" ] || continue
    # shellcheck disable=SC2086 # the arguments are separate words
    insmod "/modules/$ko" $args || say "insmod $ko failed"
done </modules/order

root=/newroot
mkdir -p $root
if ! mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose hostroot $root; then
    say "cannot mount the host's root"
    finish
fi
mount -t proc proc $root/proc
mount -t sysfs sysfs $root/sys
mount -t devtmpfs devtmpfs $root/dev
mkdir -p $root/dev/shm $root/dev/pts
mount -t tmpfs tmpfs $root/dev/shm
mount -t devpts devpts $root/dev/pts
for d in /tmp /run /var/tmp /var/lib/xkb; do
    [ -d $root$d ] && mount -t tmpfs tmpfs $root$d
done
mkdir -p $root/tmp/out
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 out $root/tmp/out

guest=$(cat /guest-script)
say "ready after $(cut -d' ' -f1 /proc/uptime) s"
chroot $root /bin/sh "$guest" /tmp/out
say "guest script ended with $?"
finish
