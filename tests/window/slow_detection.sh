#!/usr/bin/env bash
# The window keeps answering while the detector works through a long set:
# a hundred 1280 x 720 pictures of a 7 x 10 board detected with a 4 x 9 grid
# (a grid not on the board once kept the detector busy for minutes on an HD
# picture; it is now turned away at a reduced size, a fraction of a second
# each). Ten views are rendered, each ten times over (hard links): the
# detector works through every file as if it were new.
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
rendered="$scratch/rendered"
boards="$scratch/boards"
mkdir -p "$rendered" "$boards"
"$render_boards" "$rendered" 10 1280 720 7 10 || fail "cannot render the boards"
for copy in $(seq 0 9); do
  for picture in "$rendered"/*; do
    ln "$picture" "$boards/$copy-$(basename "$picture")" || fail "cannot link $picture"
  done
done
start_xvfb
start_program "$program"

load_folder "$boards" "$pictures"

# Not the board in the pictures.
set_field 45 43 4
set_field 45 59 9
click_control 7 107 80 14  # Detect Corners
detecting="$(wait_status 20 "Detecting * / $pictures")" ||
  fail "the status row does not show the detection: '$detecting'"

# The window answers while the workers run: its status row, copied as a
# person copies it, counts on (each picture takes a fraction of a second; the
# bound only turns a window that stopped answering into a failure).
count_of() { printf '%s\n' "$1" | awk '{ print $2 }'; }
detecting_at="$(date +%s.%N)"
later="$detecting" later_at="$detecting_at"
deadline=$((SECONDS + 60))
while [ "$(count_of "$later")" -le "$(count_of "$detecting")" ] && [ $SECONDS -lt $deadline ]; do
  sleep 0.2
  said="$(status_text)"
  case "$said" in
    "Detecting "*" / $pictures") later="$said" later_at="$(date +%s.%N)" ;;
    "") ;;  # the row changed under the copy keys
    *) fail "the detection ended too soon to be stopped: '$said'" ;;
  esac
done
screenshot "$shot_dir/orvelle-slow-detection.png"
[ "$(count_of "$later")" -gt "$(count_of "$detecting")" ] || fail "the status row did not count on: '$detecting', then '$later'"
# What one picture takes here, workers together: the pictures inside the
# detector when Stop comes finish unseen, the rest would take far longer.
per_picture="$(awk -v t="$(awk -v a="$detecting_at" -v b="$later_at" 'BEGIN { print b - a }')" \
                 -v n="$(( $(count_of "$later") - $(count_of "$detecting") ))" 'BEGIN { print t / n }')"

click_control 7 254 80 14  # Stop
stopped="$(wait_status 10 "Stopped at * / $pictures")" || fail "Stop did not end the detection: '$stopped'"

# Once the pictures already inside the detector are through (one per worker,
# each taking as long as the workers take for one picture each), nothing of
# the detection runs on: the program's CPU time grows by less than a fifth of
# one core over two seconds. The rest of the set would keep them busy for
# much longer than that allowance.
allowance="$(awk -v p="$per_picture" -v n="$(nproc)" 'BEGIN { printf "%d", 1 + 2 * n * p + 0.999 }')"
left=$((pictures - $(awk '{ print $3 }' <<<"$stopped")))
echo "$per_picture s a picture: $allowance s for the pictures inside the detector," \
     "$(awk -v p="$per_picture" -v n="$left" 'BEGIN { printf "%.0f", p * n }') s for the $left left"
expect_idle "the program kept working after Stop" "$allowance"

# Closing does not wait for the picture still in the detector.
xdotool windowfocus --sync "$dialog"
xdotool key Escape
program_ended_with 0
