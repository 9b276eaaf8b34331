#!/usr/bin/env bash
# The Results window in the real program on a virtual display, with real
# input: boards rendered through a wide field-of-view lens (w = 0.9) loaded
# through the folder chooser, Detect Corners, Calibrate (Zhang), Calibrate
# (FOV) until it converges and Stop, then "Results..." opens the window; a
# click on a bar of its chart shows that picture with its residuals in
# "image", Right moves to the next bar, a click on "Undistorted" shows the
# picture undistorted (the board's edges straight) and a second click brings
# the residuals back; Alt+M shows the map of how far apart the two models'
# projections are; Alt+S saves the FOV result through the real file chooser.
# Whether "image" changed is read from the screen.
# Usage: results.sh <orvelle> <render-boards> <screenshot folder>
set -u
program="$1"
render_boards="$2"
shot_dir="$3"
source "$(dirname "$0")/xsession.sh"
require_tools Xvfb xdotool import xclip compare

# The Results window's fixed layout in dialog units of its font, from
# app/ResultsWindow.h (resultsLayout): the window, the chart, the plot area
# inside the chart, and the Undistorted check box.
results_width_du=260
results_height_du=441
chart_x=7 chart_y=33
plot_x=28 plot_y=6 plot_width=212 plot_height=118
undistorted_box="182 7 71 10"

start_with_boards "$render_boards" 6 640 480 7 10 fov

load_folder "$boards" 6
detect_then_zhang 7 10
start_fov_until_converged
click_control 7 254 80 14  # Stop
stopped="$(wait_status 10 "FOV stopped at *")" || fail "the FOV loop did not stop: '$stopped'"
image="$(image_window)" || fail "no window 'image'"

click_control 132 290 40 14  # Results...
results="$(wait_for 30 xdotool search --onlyvisible --name '^Results$')" || fail "no window 'Results'"
echo "Results window: $results"

# Top left of the screen, beside "image" rather than over it, so that what
# changes in "image" is read from the screen unobscured.
xdotool windowmove --sync "$results" 0 0
eval "$(xdotool getwindowgeometry --shell "$results")"
results_w=$WIDTH
results_h=$HEIGHT
eval "$(xdotool getwindowgeometry --shell "$image")"
if [ "$X" -lt $((results_w + 10)) ]; then
  xdotool windowmove --sync "$image" $((results_w + 10)) "$Y"
fi
r_unit_x="$(awk -v w="$results_w" -v d="$results_width_du" 'BEGIN { print w / d }')"
r_unit_y="$(awk -v h="$results_h" -v d="$results_height_du" 'BEGIN { print h / d }')"
echo "Results window: ${results_w} x ${results_h} pixels, units $r_unit_x x $r_unit_y"

click_results() {  # click_results <x> <y>: a point of the Results window, in its dialog units
  local px py
  px="$(awk -v x="$1" -v u="$r_unit_x" 'BEGIN { printf "%d", x * u + 0.5 }')"
  py="$(awk -v y="$2" -v u="$r_unit_y" 'BEGIN { printf "%d", y * u + 0.5 }')"
  xdotool mousemove --window "$results" "$px" "$py" click 1
}

click_bar() {  # click_bar <bar> <bars>: halfway up the bar's column of the plot area
  click_results "$(awk -v i="$1" -v n="$2" -v x="$((chart_x + plot_x))" -v w="$plot_width" \
                   'BEGIN { print x + (i + 0.5) * w / n }')" \
                "$(awk -v y="$((chart_y + plot_y))" -v h="$plot_height" 'BEGIN { print y + h / 2 }')"
}

image_pixels() {  # image_pixels <file>: what "image" shows, as far as it is on the screen
  local screen_w screen_h w h
  read -r screen_w screen_h < <(xdotool getdisplaygeometry)
  eval "$(xdotool getwindowgeometry --shell "$image")"
  w=$(( (X + WIDTH > screen_w ? screen_w : X + WIDTH) - X ))
  h=$(( (Y + HEIGHT > screen_h ? screen_h : Y + HEIGHT) - Y ))
  import -window root -crop "${w}x${h}+${X}+${Y}" +repage "$1" 2>/dev/null
}


# Six boards, all found: six bars. The third.
image_pixels "$scratch/before.png"
click_bar 2 6
image_changes_from "$scratch/before.png" "$scratch/residuals.png" ||
  fail "a click on a bar did not show its picture"
screenshot "$shot_dir/orvelle-results.png"

# The chart kept the focus: Right shows the next picture.
xdotool windowfocus --sync "$results"
xdotool key Right
image_changes_from "$scratch/residuals.png" "$scratch/next.png" || fail "Right did not show the next bar's picture"

click_results $(awk '{ print $1 + $3 / 2, $2 + $4 / 2 }' <<<"$undistorted_box")
image_changes_from "$scratch/next.png" "$scratch/undistorted.png" || fail "Undistorted did not change the picture"
screenshot "$shot_dir/orvelle-results-undistorted.png"

# Ticked off: the same residual picture as before.
click_results $(awk '{ print $1 + $3 / 2, $2 + $4 / 2 }' <<<"$undistorted_box")
image_changes_from "$scratch/undistorted.png" "$scratch/again.png" || fail "unticking Undistorted changed nothing"
differs "$scratch/next.png" "$scratch/again.png" && fail "unticking Undistorted did not bring the residuals back"

# Both methods have a result: the map of their difference.
xdotool windowfocus --sync "$results"
xdotool key alt+m
image_changes_from "$scratch/again.png" "$scratch/difference.png" || fail "Alt+M showed no difference map"
screenshot "$shot_dir/orvelle-results-difference.png"

# The result shown (FOV) saved through the real file chooser, in the format
# it offers first (OpenCV FileStorage).
saved="$scratch/saved/camera.yaml"
mkdir -p "$scratch/saved"
xdotool windowfocus --sync "$results"
xdotool key alt+s
chooser="$(wait_for 30 xdotool search --onlyvisible --name '^Save Calibration$')" || fail "no file chooser"
type_into_focus "$chooser" "$saved"
sleep 0.3
xdotool key Return
wait_until 30 test -s "$saved" || fail "Save Calibration wrote nothing"
grep -Eq '^distortion_model: "?fov' "$saved" || fail "the saved file is not the FOV model: $(head -5 "$saved")"
echo "saved: $saved"

xdotool windowfocus --sync "$dialog"
xdotool key Escape
program_ended_with 0
