#!/usr/bin/env bash
# The real program in a real X window: start it, click the pattern button,
# find the display window, close it with its close box as a window manager
# would, check that the dialog still answers, take screenshots of the dialog
# and the About box (every text must be whole), press Escape, and expect a
# clean exit.
# Usage: smoke.sh <orvelle> <x-close-window> <screenshot folder>
set -u
program="$1"
close_window="$2"
shot_dir="$3"
source "$(dirname "$0")/xsession.sh"
require_tools Xvfb xdotool import

start_xvfb
start_program "$program"
echo "dialog window: $dialog"

# S/H/O/W: 70, 42, 17 x 48.
click_control 70 42 17 48
image="$(image_window)" || fail "the pattern opened no window 'image'"
echo "image window: $image"
sleep 0.3
screenshot "$shot_dir/orvelle-smoke.png"

# Its close box, as a window manager sends it.
"$close_window" "$image" || fail "could not ask 'image' to close"
wait_until 30 no_image_window || fail "'image' did not close"
kill -0 "$app" 2>/dev/null || fail "the program ended when 'image' closed"
# The dialog still answers, and the next picture opens the window again.
click_control 70 42 17 48
image_window >/dev/null || fail "the pattern did not open 'image' again"

# The About box, from the dialog's context menu.
xdotool windowfocus --sync "$dialog"
about_x="$(awk -v u="$unit_x" 'BEGIN { printf "%d", 89.5 * u }')"
about_y="$(awk -v u="$unit_y" 'BEGIN { printf "%d", 150 * u }')"
windows_before="$(xdotool search --onlyvisible --pid "$app" | wc -l)"
xdotool mousemove --window "$dialog" "$about_x" "$about_y" click 3
# The keys are for the menu: sent once it is on the screen (before that,
# Return would be the dialog's OK).
wait_until 30 bash -c "[ \$(xdotool search --onlyvisible --pid $app | wc -l) -gt $windows_before ]" ||
  fail "the right click opened no context menu"
xdotool key Down Return
about="$(wait_for 30 xdotool search --onlyvisible --name '^About Orvelle$')" || fail "no About box"
sleep 0.3
screenshot "$shot_dir/orvelle-about.png"
xdotool windowfocus --sync "$about"
xdotool key Return
wait_until 30 bash -c "[ -z \"\$(xdotool search --onlyvisible --name '^About Orvelle\$')\" ]" || fail "the About box did not close"

xdotool windowfocus --sync "$dialog"
xdotool key Escape
program_ended_with 0
