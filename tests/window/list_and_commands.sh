#!/usr/bin/env bash
# The list and the commands in the order a hurried person uses them, in the
# real program with real input: a double click on Detect Corners, then a
# mouse click on a line must show that line's picture at once (the truth is
# the picture the arrow keys show for it, and which file that picture is is
# found by comparing pixels with the files); Detect Corners is grey while the
# FOV loop runs, the converged loop leaves the processor alone, and a grid
# typed after detection is refused with the reason.
# Usage: list_and_commands.sh <orvelle> <render-boards> <screenshot folder>
set -u
program="$1"
render_boards="$2"
shot_dir="$3"
source "$(dirname "$0")/xsession.sh"
require_tools Xvfb xdotool import xclip compare convert

start_with_boards "$render_boards" 6
load_folder "$boards" 6

# Two clicks 20 ms apart: one detection runs, and it ends.
px="$(awk -v u="$unit_x" 'BEGIN { printf "%d", (7 + 40) * u }')"
py="$(awk -v u="$unit_y" 'BEGIN { printf "%d", (107 + 7) * u }')"
xdotool mousemove --window "$dialog" "$px" "$py" click --repeat 2 --delay 20 1
for _ in $(seq 1 100); do
  [ "$(status_text)" = "Found in 6 of 6" ] && break
  sleep 0.2
done
[ "$(status_text)" = "Found in 6 of 6" ] || fail "a double click on Detect Corners left '$(status_text)'"

image="$(image_window)" || fail "no window 'image'"
shown_file() {  # the file of $boards whose pixels are nearest to what "image" shows
  local shot="$scratch/shown.png" best="" best_error="" file error size
  import -window "$image" "$shot"
  size="$(identify -format '%wx%h' "$shot")"
  for file in "$boards"/*.png; do
    convert "$file" -resize "${size}!" "$scratch/source.png"
    error="$(compare -metric RMSE "$scratch/source.png" "$shot" null: 2>&1 | awk '{ print $1 }')"
    if [ -z "$best_error" ] || awk -v a="$error" -v b="$best_error" 'BEGIN { exit !(a < b) }'; then
      best="$(basename "$file")" best_error="$error"
    fi
  done
  echo "$best"
}

list_pixels() {  # list_pixels <file>: the top of the picture list (93, 7 in dialog units) as on the screen
  local x y w h
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  read -r x y w h < <(awk -v X="$X" -v Y="$Y" -v ux="$unit_x" -v uy="$unit_y" \
                        'BEGIN { printf "%d %d %d %d", X + 93 * ux, Y + 7 * uy, 79 * ux, 70 * uy }')
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$1" 2>/dev/null
}

# The list's selection moves when the window takes a click or a key on it,
# in the same handler that shows the line's picture: the input has been taken
# once the list looks different (a line selected already looks the same, and
# its picture is shown already). Then "image" is read once it has settled.
after_list_input() {  # after_list_input <xdotool arguments...>
  local _
  list_pixels "$scratch/list-before.png"
  xdotool "$@"
  for _ in $(seq 1 50); do
    list_pixels "$scratch/list-after.png"
    differs "$scratch/list-before.png" "$scratch/list-after.png" && break
    sleep 0.1
  done
  import -window "$image" "$scratch/settling.png"
  for _ in $(seq 1 30); do
    sleep 0.3
    import -window "$image" "$scratch/settled.png"
    differs "$scratch/settling.png" "$scratch/settled.png" || return 0
    cp "$scratch/settled.png" "$scratch/settling.png"
  done
}

# Three lines, top to bottom; none is the last, so Down then Up comes back.
list_x="$(awk -v u="$unit_x" 'BEGIN { printf "%d", 130 * u }')"
list_top="$(awk -v u="$unit_y" 'BEGIN { printf "%d", 7 * u }')"
previous=""
for offset in 9 33 55; do
  after_list_input mousemove --window "$dialog" "$list_x" $((list_top + offset)) click 1
  clicked="$(shown_file)"
  after_list_input key Down
  after_list_input key Up
  by_keys="$(shown_file)"
  echo "click at +$offset: shows $clicked; the arrow keys show $by_keys for that line"
  [ "$clicked" = "$by_keys" ] || fail "a click on the line of $by_keys showed $clicked"
  [ "$clicked" != "$previous" ] || fail "a click on another line still showed $previous"
  previous="$clicked"
done
screenshot "$shot_dir/orvelle-list-click.png"

# While the FOV loop runs, Detect Corners and Live Cam are grey: a click does
# nothing (Live Cam, with no camera here, would say it cannot connect).
start_fov_until_converged
converged="$(status_text)"
click_control 7 107 80 14  # Detect Corners
click_control 7 7 80 14  # Live Cam
sleep 2  # the camera search takes about a second before it would say so
[ -z "$(message_box)" ] || fail "Live Cam ran under the FOV loop"
[ "$(status_text)" = "$converged" ] || fail "Detect Corners ran under the FOV loop: '$(status_text)'"
# Converged, the loop waits for Stop and computes nothing: once the one job
# it hands a worker (what the result can be trusted for: the two halves
# refitted) has ended, within two minutes even under the address checker, the
# program's CPU time grows by less than a fifth of one core over two seconds.
expect_idle "the converged FOV loop kept computing" 120
fov="$(result_text)"
click_control 7 254 80 14  # Stop
stopped="$(wait_status 10 "FOV stopped at *")" || fail "Stop did not end the loop: '$stopped'"

# A refused field is named, with what it holds.
set_field 45 75 abc
click_control 7 124 80 14  # Calibrate (Zhang)
prompt="$(message_box_text "a cell size of abc was not refused" "$shot_dir/orvelle-refused-field.png")"
case "$prompt" in *'Please enter a number.'*'Cell Sz(mm) holds "abc".'*) ;;
  *) fail "the prompt does not name the field: '$prompt'" ;; esac
set_field 45 75 26

# Corners belong to the grid they were found with.
set_field 45 43 7
click_control 7 124 80 14  # Calibrate (Zhang)
refusal="$(message_box_text "a grid changed after detection was calibrated" "$shot_dir/orvelle-grid-changed.png")"
case "$refusal" in *"Detect Corners again: the grid changed since detection"*) ;;
  *) fail "the refusal does not say why: '$refusal'" ;; esac
[ "$(result_text)" = "$fov" ] || fail "the refused calibration changed the result"

xdotool windowfocus --sync "$dialog"
xdotool key Escape
answer_question "The FOV calibration in the result box has not been saved" alt+q
program_ended_with 0
