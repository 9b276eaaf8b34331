#!/usr/bin/env bash
# The window keeps answering while the detector works through a long set:
# a hundred 1280 x 720 pictures of a 7 x 10 board detected with a 4 x 9 grid
# (a grid not on the board once kept the detector busy for minutes on an HD
# picture; it is now turned away at a reduced size, a fraction of a second
# each).
# Meanwhile the status row counts, Stop ends the detection at once and leaves
# no core busy, and the program closes without waiting for a picture still
# inside the detector.
# Usage: slow_detection.sh <orvelle> <render-boards> <screenshot folder>
set -u
program="$1"
render_boards="$2"
shot_dir="$3"
source "$(dirname "$0")/xsession.sh"
require_tools Xvfb xdotool import xclip

pictures=100
start_with_boards "$render_boards" "$pictures" 1280 720 7 10

load_folder "$boards" "$pictures"

# Not the board in the pictures.
set_field 45 43 4
set_field 45 59 9
click_control 7 107 80 14  # Detect Corners
sleep 0.3
detecting="$(status_text)"
case "$detecting" in "Detecting "*" / $pictures") ;; *) fail "the status row does not show the detection: '$detecting'" ;; esac

# The window answers while the workers run: its status row, copied as a
# person copies it, counts on.
sleep 0.5
later="$(status_text)"
screenshot "$shot_dir/orvelle-slow-detection.png"
count_of() { printf '%s\n' "$1" | awk '{ print $2 }'; }
case "$later" in "Detecting "*" / $pictures") ;; *) fail "the detection ended too soon to be stopped: '$later'" ;; esac
[ "$(count_of "$later")" -gt "$(count_of "$detecting")" ] || fail "the status row did not count on: '$detecting', then '$later'"

click_control 7 254 80 14  # Stop
sleep 0.5
stopped="$(status_text)"
case "$stopped" in "Stopped at "*" / $pictures") ;; *) fail "Stop did not end the detection: '$stopped'" ;; esac

# A second after Stop nothing of the detection runs on: the program's CPU
# time grows by less than a fifth of one core over the next two seconds.
sleep 1
expect_idle "the program kept working after Stop"

# Closing does not wait for the picture still in the detector.
xdotool windowfocus --sync "$dialog"
xdotool key Escape
program_ended_with 0
