#!/usr/bin/env bash
# Runs a command on this machine with every camera out of its reach: a network
# namespace of its own with no interface up (no GigE Vision camera answers,
# not even one served on the loopback), the capture devices replaced by
# /dev/null and the USB device nodes hidden, in a mount namespace of its own
# whose mounts under /dev are private, so that nothing reaches the machine's
# own /dev. A test that needs the absence of a camera gets it here, whatever
# is plugged in or answering. Skips (77) where namespaces cannot be made.
# Usage: without-cameras.sh <command> [arguments...]
set -u
skip() {
  echo "SKIPPED: $1"
  exit 77
}
if [ "${ORVELLE_CAMERAS_HIDDEN:-}" != 1 ]; then
  # Propagation is left as it is here (a root that is no mount point, as in a
  # chroot, refuses a change); /dev is made private inside instead.
  command -v unshare >/dev/null 2>&1 && unshare --net --mount --propagation unchanged true 2>/dev/null ||
    skip "this user cannot make the namespaces that hide the cameras"
  ORVELLE_CAMERAS_HIDDEN=1 exec unshare --net --mount --propagation unchanged -- "$0" "$@"
fi
hidden=(/dev/video* /dev/media*)
[ -d /dev/bus/usb ] && hidden+=(/dev/bus/usb)
needed=""
for node in "${hidden[@]}"; do [ -e "$node" ] && needed=1; done
if [ -n "$needed" ]; then
  mount --make-rprivate /dev 2>/dev/null || skip "/dev cannot be made private here"
  for node in "${hidden[@]}"; do
    if [ -c "$node" ]; then
      mount --bind /dev/null "$node" || exit 1
    elif [ -d "$node" ]; then
      mount -t tmpfs -o size=1k,mode=0755 none "$node" || exit 1
    fi
  done
fi
exec "$@"
