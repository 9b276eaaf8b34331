#!/usr/bin/env bash
# The real program in a real X window: start it on a virtual display, click
# the pattern button, find the display window, take a screenshot, press
# Escape, and expect a clean exit.
set -u
program="$1"
shot_dir="$2"

for tool in Xvfb xdotool import; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed (./test.sh installs it)"
    exit 77
  fi
done

display=""
for n in $(seq 91 150); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "no free X display number"; exit 1; }

Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=""
work="$(mktemp -d)"
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=":$display"
unset QT_QPA_PLATFORM
# Under the address checker: the X keyboard library reads its length-bounded
# names with strndup, which strict string checking wrongly reports as reading
# past them. Later options win, so this turns off only that check.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
fi

wait_for() {  # wait_for <seconds> <command...>: retries until it prints something
  local deadline=$((SECONDS + $1)); shift
  local out=""
  while [ $SECONDS -le $deadline ]; do
    out="$("$@" 2>/dev/null | head -n 1)"
    [ -n "$out" ] && { echo "$out"; return 0; }
    sleep 0.1
  done
  return 1
}

wait_for 10 xdotool getdisplaygeometry >/dev/null || { echo "Xvfb did not start"; exit 1; }

# A folder of its own, so no settings file of the user's is read.
(cd "$work" && exec "$program") &
app=$!

dialog="$(wait_for 15 xdotool search --onlyvisible --name '^Orvelle$')" || { echo "no window 'Orvelle'"; exit 1; }
echo "dialog window: $dialog"

# The S/H/O/W button: 70,42 17x48 dialog units, 1.5 x 1.625 px per unit.
xdotool mousemove --window "$dialog" 118 107 click 1
image="$(wait_for 10 xdotool search --onlyvisible --name '^image$')" || { echo "no window 'image'"; exit 1; }
echo "image window: $image"
sleep 0.3
import -window root "$shot_dir/orvelle-smoke.png" && echo "screenshot: $shot_dir/orvelle-smoke.png"

xdotool windowfocus "$dialog" 2>/dev/null
xdotool key --window "$dialog" Escape
for _ in $(seq 1 100); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then
  echo "the program did not end after Escape"
  exit 1
fi
wait "$app"
status=$?
app=""
echo "exit status: $status"
[ "$status" -eq 0 ]
