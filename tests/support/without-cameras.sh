#!/usr/bin/env bash
# Runs a command on this machine with every camera out of its reach: a network
# namespace of its own with no interface up (no GigE Vision camera answers,
# not even one served on the loopback), the capture devices replaced by
# /dev/null and the USB device nodes hidden, in a mount namespace of its own.
# A test that needs the absence of a camera gets it here, whatever is plugged
# in or answering. Skips (77) where namespaces cannot be made.
# Usage: without-cameras.sh <command> [arguments...]
set -u
if [ "${ORVELLE_CAMERAS_HIDDEN:-}" != 1 ]; then
  if ! command -v unshare >/dev/null 2>&1 || ! unshare --net --mount true 2>/dev/null; then
    echo "SKIPPED: this user cannot make the namespaces that hide the cameras"
    exit 77
  fi
  ORVELLE_CAMERAS_HIDDEN=1 exec unshare --net --mount --propagation private -- "$0" "$@"
fi
for device in /dev/video* /dev/media*; do
  [ -e "$device" ] && { mount --bind /dev/null "$device" || exit 1; }
done
if [ -d /dev/bus/usb ]; then
  mount -t tmpfs -o size=1k,mode=0755 none /dev/bus/usb || exit 1
fi
exec "$@"
