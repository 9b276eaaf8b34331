#!/usr/bin/env bash
# The window keeps answering while the detector is stuck: 1920 x 1080
# pictures of a 7 x 10 board detected with a 4 x 9 grid keep the detector busy
# for minutes a picture. Meanwhile the pattern button still draws the pattern,
# the status row counts, Stop ends the detection at once, and the program
# closes without waiting for the picture still inside the detector.
# Usage: slow_detection.sh <orvelle> <render-boards> <screenshot folder>
set -u
program="$1"
render_boards="$2"
shot_dir="$3"
source "$(dirname "$0")/xsession.sh"
require_tools Xvfb xdotool import xclip

start_with_boards "$render_boards" 3 1920 1080 7 10


load_folder "$boards" 3

# Not the board in the pictures.
set_field 45 43 4
set_field 45 59 9
click_control 7 107 80 14  # Detect Corners
sleep 1.5
detecting="$(status_text)"
case "$detecting" in "Detecting 1 / 3") ;; *) fail "the status row does not show the detection: '$detecting'" ;; esac

# The window answers: the pattern of the typed grid (4 x 9 squares of 71
# pixels) replaces the picture in "image".
click_control 70 42 17 48  # S/H/O/W
image="$(image_window)" || fail "no window 'image'"
pattern_shown() {
  eval "$(xdotool getwindowgeometry --shell "$image")"
  [ "$WIDTH" -eq 639 ] && [ "$HEIGHT" -eq 284 ]
}
wait_until 5 pattern_shown || fail "the pattern was not drawn during the detection (image is ${WIDTH}x${HEIGHT})"
screenshot "$shot_dir/orvelle-slow-detection.png"

click_control 7 254 80 14  # Stop
sleep 0.5
stopped="$(status_text)"
[ "$stopped" = "Stopped at 0 / 3" ] || fail "Stop did not end the detection: '$stopped'"

# Closing does not wait for the picture still in the detector.
xdotool windowfocus --sync "$dialog"
xdotool key Escape
program_ended_with 0
