#!/usr/bin/env bash
# Runs the program against the kernel's own virtual webcam driver, vivid: boots this machine's
# Debian kernel under QEMU with a small initramfs (busybox and the needed modules), which mounts
# this machine's root read-only over 9p and runs guest.sh in a chroot of it, so that the guest
# runs this machine's binaries; then judges the results with check.py. Besides vivid, the guest
# loads v4l2loopback (Debian's v4l2loopback-dkms, built for the same kernel) and streams MJPEG
# through it, as a USB webcam's frames come.
# Usage: run.sh PROGRAM OUTDIR. Exit 0 passed, 1 failed, 77 skipped (the reason on stdout).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
out=$(realpath -m "$2")

# The runs: name:pixel formats ("-" for none)[:what else[:vivid controls]], as guest.sh
# describes them. The pixel-format setting is the one variable of a run besides its situation
# and the colour encoding vivid is told to send; the unplug and replug come last in a run. The run
# named loopback comes last and streams the v4l2loopback device instead, fed MJPEG frames of
# known colours (vivid is unloaded first, so that it is the first camera).
runs="rgb:RGB3:replug yuyv:YUYV busy:YUYV:busy error:YUYV:error large:YUYV:large"
runs="$runs oddwidth:-:oddwidth range:YUYV:range interlaced:YUYV:interlaced"
# The same odd-width picture in formats libv4l2 used to narrow or misread: each read exactly.
runs="$runs oddnv16:NV16:oddwidth oddyvyu:YVYU:oddwidth oddrgbp:RGBP:oddwidth oddbgr3:BGR3:oddwidth"
runs="$runs yuyv709:YUYV::y_cbcr_encoding=2,quantization=2"
runs="$runs nv12bt2020:NV12::y_cbcr_encoding=6,quantization=1"
runs="$runs yuyv240m:YUYV::y_cbcr_encoding=8,quantization=2 loopback:MJPG"
runs=${VIVID_RUNS:-$runs}  # a few of them, while working on one
# vivid as one capture device: a video capture node only, with its four inputs (webcam, TV,
# S-Video, HDMI); the webcam input is the one selected at first.
vivid_args="n_devs=1 node_types=0x1 num_inputs=4"
# v4l2loopback as a webcam: a capture node that appears while something feeds it.
loopback_args="video_nr=9 card_label=Loopback exclusive_caps=1"
guest_timeout=${VIVID_GUEST_TIMEOUT:-1000}  # seconds for the whole guest; a rescue, not a measure

skip() {
    echo "SKIP: $*"
    exit 77
}

command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (package qemu-system-x86)"
[ "$(uname -m)" = x86_64 ] || skip "the guest kernel is this machine's x86-64 kernel; this is $(uname -m)"
command -v busybox >/dev/null || skip "busybox is not installed (package busybox-static)"
for need in v4l2-ctl:v4l-utils Xvfb:xvfb xdotool:xdotool convert:imagemagick identify:imagemagick import:imagemagick \
    python3:python3 gzip:gzip timeout:coreutils; do
    command -v "${need%%:*}" >/dev/null || skip "${need%%:*} is not installed (package ${need#*:})"
done
busybox=$(command -v busybox)
ldd "$busybox" >/dev/null 2>&1 && skip "$busybox is not static (package busybox-static)"

# The newest installed kernel whose modules include vivid, 9p, virtio's PCI transport and
# v4l2loopback (built by DKMS against that kernel's headers).
needed="virtio_pci 9pnet_virtio 9p vivid v4l2loopback"
kernel=""
# shellcheck disable=SC2012 # kernel file names have no blanks
for k in $(ls -1 /boot/vmlinuz-* 2>/dev/null | sort -V -r); do
    ver=${k#/boot/vmlinuz-}
    dep=/lib/modules/$ver/modules.dep
    if [ ! -r "$k" ] || [ ! -r "$dep" ]; then continue; fi
    missing=""
    for m in $needed; do
        grep -Eq "/$m\.ko(\.[a-z]+)?:" "$dep" || grep -Eq "/$m\.ko" "/lib/modules/$ver/modules.builtin" 2>/dev/null ||
            missing="$missing $m"
    done
    if [ -z "$missing" ]; then
        kernel=$k
        break
    fi
done
[ -n "$kernel" ] || skip "no readable kernel in /boot with the modules$needed (packages linux-image-amd64, linux-headers-amd64, v4l2loopback-dkms)"
ver=${kernel#/boot/vmlinuz-}
moddir=/lib/modules/$ver

# The guest lays fresh file systems over these folders, so what it runs must lie elsewhere.
for f in "$program" "$here/guest.sh"; do
    case $f in
        /tmp/* | /run/* | /var/tmp/* | /dev/* | /proc/* | /sys/*)
            echo "FAIL: $f lies in a folder the guest replaces; build elsewhere"
            exit 1
            ;;
    esac
done
[ -x "$program" ] || {
    echo "FAIL: no program at $program"
    exit 1
}

rm -rf "$out"
mkdir -p "$out/ramfs/bin" "$out/ramfs/modules" "$out/ramfs/proc" "$out/ramfs/sys" "$out/ramfs/dev" "$out/results"
ramfs=$out/ramfs

# The modules and, before each, what it needs (from modules.dep), each once; built-in ones are
# left out. Compressed modules are unpacked, as busybox's insmod takes plain ones.
declare -A seen
order=()
add() {
    local rel=$1 d
    [[ -n ${seen[$rel]:-} ]] && return
    seen[$rel]=1
    # shellcheck disable=SC2013 # one line, its words are the dependencies
    for d in $(awk -v m="$rel:" '$1 == m { $1 = ""; print }' "$moddir/modules.dep"); do add "$d"; done
    order+=("$rel")
}
for m in $needed; do
    rel=$(grep -Eo "^[^:]*/$m\.ko(\.[a-z]+)?:" "$moddir/modules.dep" | head -n 1 | tr -d :)
    [ -n "$rel" ] && add "$rel"
done
: >"$ramfs/modules/order"
for rel in "${order[@]}"; do
    name=$(basename "$rel")
    case $name in
        *.ko) cp "$moddir/$rel" "$ramfs/modules/$name" ;;
        *.ko.xz) xz -dc "$moddir/$rel" >"$ramfs/modules/${name%.xz}" ;;
        *.ko.zst) zstd -qdc "$moddir/$rel" >"$ramfs/modules/${name%.zst}" ;;
        *.ko.gz) gzip -dc "$moddir/$rel" >"$ramfs/modules/${name%.gz}" ;;
        *) skip "cannot unpack the module $rel" ;;
    esac
    name=${name%.ko*}.ko
    if [ "$name" = vivid.ko ]; then
        echo "$name $vivid_args" >>"$ramfs/modules/order"
    elif [ "$name" = v4l2loopback.ko ]; then
        echo "$name $loopback_args" >>"$ramfs/modules/order"
    else
        echo "$name" >>"$ramfs/modules/order"
    fi
done
cp "$busybox" "$ramfs/bin/busybox"
cp "$here/init.sh" "$ramfs/init"
chmod +x "$ramfs/init"
echo "$here/guest.sh" >"$ramfs/guest-script"
(cd "$ramfs" && find . | "$busybox" cpio -o -H newc 2>/dev/null | gzip -1 >"$out/initrd.gz")

# The loopback's frames: vivid's own 75% colour bars as a webcam's MJPEG (4:2:2), so that the
# same check judges its stills.
bars=""
for c in "191,191,191" "191,191,0" "0,191,191" "0,191,0" "191,0,191" "191,0,0" "0,0,191" "0,0,0"; do
    bars="$bars xc:rgb($c)"
done
# shellcheck disable=SC2086 # one argument per bar
convert -size 160x720 $bars +append -quality 90 -sampling-factor 2x1 "$out/results/bars.jpg"

cat >"$out/results/config" <<EOF
BINARY='$program'
RUNS='$runs'
EOF

echo "kernel $kernel, program $program"
start=$(date +%s)
set +e
timeout --kill-after=10 "$guest_timeout" qemu-system-x86_64 \
    -accel tcg -cpu max -m 1536 -smp 2 -nodefaults -display none -no-reboot \
    -serial stdio -kernel "$kernel" -initrd "$out/initrd.gz" \
    -append "console=ttyS0 quiet loglevel=4 panic=-1 rdinit=/init" \
    -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
    -fsdev local,id=out,path="$out/results",security_model=none \
    -device virtio-9p-pci,fsdev=out,mount_tag=out \
    </dev/null >"$out/console.txt" 2>&1
qemu=$?
set -e
echo "the guest ran $(($(date +%s) - start)) s (QEMU status $qemu)"
grep -a 'vivid-guest:' "$out/console.txt" || true
if [ $qemu -eq 124 ] || [ $qemu -eq 137 ]; then
    echo "FAIL: the guest did not finish within $guest_timeout s; its console:"
    tail -n 40 "$out/console.txt"
fi
# shellcheck disable=SC2086 # one argument per run
python3 "$here/check.py" "$out/results" $runs || {
    echo "(console: $out/console.txt; stills, stderr and traces: $out/results)"
    exit 1
}
[ $qemu -eq 0 ] || exit 1
