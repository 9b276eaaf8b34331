#!/usr/bin/env bash
# A whole calibration as a person does it, in the real program on a virtual
# display with real input: pictures loaded through the real folder chooser,
# refused inputs answered by a message box, Detect Corners, Calibrate (Zhang)
# and Calibrate (FOV) until Stop. The results are read the way a person
# copies them: select the result box, Ctrl+A, Ctrl+C, and read the clipboard.
# The pictures are rendered with fx = fy = 600, cx = 319.5, cy = 239.5.
# Usage: workflow.sh <orvelle> <render-boards> <screenshot folder>
set -u
program="$1"
render_boards="$2"
shot_dir="$3"
source "$(dirname "$0")/xsession.sh"
require_tools Xvfb xdotool import xclip

start_with_boards "$render_boards" 6

# A folder whose picture files do not decode or claim a size beyond the
# limit (a PNG header stating 20000 x 20000 pixels in a file of 33 bytes):
# one message names them.
mkdir -p "$scratch/broken"
printf 'not a picture' >"$scratch/broken/broken.jpg"
printf '\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x4e\x20\x00\x00\x4e\x20\x08\x00\x00\x00\x00' \
  >"$scratch/broken/bomb.png"
choose_load_folder "$scratch/broken"
skipped="$(message_box_text "a folder without a readable picture was loaded silently" \
  "$shot_dir/orvelle-refusal-folder.png")"
for part in "No picture was loaded: 1 file could not be read as a picture and was skipped:" "broken.jpg" \
  "1 picture was larger than the limit of 64 megapixels and was skipped:" "bomb.png (20000 x 20000)"; do
  case "$skipped" in *"$part"*) ;; *) fail "the load message does not say '$part': '$skipped'" ;; esac
done

value_of() {  # value_of <name> <text>: the number after "name = "
  printf '%s\n' "$2" | awk -v name="$1" '$1 == name && $2 == "=" { print $3 }'
}

near() {  # near <value> <truth> <tolerance>
  awk -v v="$1" -v t="$2" -v tol="$3" 'BEGIN { d = v - t; if (d < 0) d = -d; exit !(v != "" && d <= tol) }'
}


load_folder "$boards" 6

# Before detection the grey calibrate buttons say why they are grey when the
# pointer rests on them: a tooltip window opens.
# Tooltips are for the active window: the person is working in the dialog.
xdotool windowfocus --sync "$dialog"
windows_before="$(xdotool search --onlyvisible --pid "$app" | wc -l)"
hover_x="$(awk -v u="$unit_x" 'BEGIN { printf "%d", 47 * u }')"
hover_y="$(awk -v u="$unit_y" 'BEGIN { printf "%d", 131 * u }')"
xdotool mousemove --window "$dialog" "$hover_x" "$hover_y"
xdotool mousemove_relative 2 0
wait_until 30 bash -c "[ \$(xdotool search --onlyvisible --pid $app | wc -l) -gt $windows_before ]" ||
  fail "no tooltip on the grey Calibrate (Zhang)"
screenshot "$shot_dir/orvelle-calibrate-hint.png"
xdotool mousemove --window "$dialog" 2 2

# A board of 3 squares down cannot be detected: the window says why.
set_field 45 43 3
click_control 7 107 80 14  # Detect Corners
expect_message_box "a 3 x 8 grid was not refused" "$shot_dir/orvelle-refusal-grid.png"
set_field 45 43 5

# Calibrate (Zhang) is grey until detection has ticked two pictures: clicked
# until the result box shows a result other than the one before.
zhang_after_detection() {  # zhang_after_detection <result before>: the new result text
  local _ text=""
  click_control 7 107 80 14  # Detect Corners
  for _ in $(seq 1 120); do
    click_control 7 124 80 14  # Calibrate (Zhang)
    sleep 0.5
    text="$(result_text)"
    [ -n "$(value_of fx "$text")" ] && [ "$text" != "$1" ] && break
  done
  printf '%s\n' "$text"
}

zhang="$(zhang_after_detection "")"
screenshot "$shot_dir/orvelle-zhang.png"
echo "Zhang:"; echo "$zhang"
near "$(value_of fx "$zhang")" 600 6 || fail "Zhang fx is not near 600"
near "$(value_of fy "$zhang")" 600 6 || fail "Zhang fy is not near 600"
near "$(value_of cx "$zhang")" 319.5 6 || fail "Zhang cx is not near 319.5"
near "$(value_of cy "$zhang")" 239.5 6 || fail "Zhang cy is not near 239.5"

# A square of no size: refused before anything runs, the result stays.
set_field 45 75 0
click_control 7 124 80 14  # Calibrate (Zhang)
expect_message_box "a cell size of 0 was not refused" "$shot_dir/orvelle-refusal-cell.png"
[ "$(result_text)" = "$zhang" ] || fail "the refused calibration changed the result"
set_field 45 75 26

# The steps go on until Stop; the status row says when the estimate has
# converged.
start_fov_until_converged
click_control 7 254 80 14  # Stop
stopped="$(wait_status 10 "FOV stopped at *")" || fail "Stop did not end the FOV loop: '$stopped'"
fov="$(result_text)"
sleep 1
[ "$(status_text)" = "$stopped" ] || fail "the FOV loop went on after Stop"
[ "$(result_text)" = "$fov" ] || fail "the FOV result changed after Stop"
echo "FOV:"; echo "$fov"
[ -n "$(value_of w "$fov")" ] || fail "the FOV result has no w"
# The FOV text gives the principal point as fractions times the size, half a
# pixel from the pinhole convention.
near "$(value_of fx "$fov")" 600 15 || fail "FOV fx is not near 600"
near "$(value_of cx "$fov")" 320 15 || fail "FOV cx is not near 320"
screenshot "$shot_dir/orvelle-calibrated.png"
case "$(warnings_text)" in *Warning*) fail "six good boards were warned about" ;; esac

# One board pose photographed three times: a small error, and the box below
# the status row says that the camera is not determined.
mkdir -p "$scratch/copies"
for copy in 1 2 3; do cp "$(ls "$boards"/* | head -n 1)" "$scratch/copies/copy$copy.png"; done
# The FOV result on screen was never saved: the load asks before it replaces
# the set, and Replace goes on.
choose_load_folder "$scratch/copies"
answer_question "The FOV calibration in the result box has not been saved" alt+r
wait_loaded 3
copies="$(zhang_after_detection "$zhang")"
[ -n "$(value_of fx "$copies")" ] || fail "the three copies were not calibrated: '$copies'"
warned="$(warnings_text)"
screenshot "$shot_dir/orvelle-warnings.png"
echo "Warnings:"; echo "$warned"
case "$warned" in
  "Warning: only 1 distinct board pose among 3 pictures"*) ;;
  *) fail "three copies of one view were calibrated without a warning: '$warned'" ;;
esac

# The calibration on screen was never saved: Escape asks first, and Quit ends.
xdotool windowfocus --sync "$dialog"
xdotool key Escape
answer_question "The Zhang calibration in the result box has not been saved" alt+q
program_ended_with 0
