#!/usr/bin/env bash
# How far a calibration can be trusted, in the real program on a virtual
# 1600 x 1000 display with real input: eight boards rendered through a wide
# field-of-view lens loaded through the folder chooser, the grid typed,
# Detect Corners, "Reject outliers" ticked, Calibrate (Zhang), then
# "Results...". orvelle-calibrate works out the same calibration and its
# trust from the same pictures first (--reject-outliers --report), and the
# window must agree with it:
# - the chart marks the bars of exactly the pictures the report gives
#   outliers, and a bar with outliers shows its picture with magenta
#   outlier arrows, one without shows none;
# - once the trust has come (the map buttons turn from grey to black),
#   "Uncertainty Map" shows in "image" a heat map of the picture's size
#   whose colours, read through the colour map's scale, are the report's
#   uncertainty values at its grid points;
# - "Halves Map" shows another heat map of the picture's size: its scale
#   reaches the report's largest difference of the halves somewhere, and no
#   more of it is near the top of the scale than the report's rms allows.
# Usage: trust.sh <orvelle> <render-boards> <orvelle-calibrate> <screenshot folder>
set -u
program="$1"
render_boards="$2"
calibrate="$3"
shot_dir="$4"
source "$(dirname "$0")/xsession.sh"
require_tools Xvfb xdotool import xclip convert compare jq

# From app/ResultsWindow.h (resultsLayout), in dialog units of the Results
# window's font: its opening size, the chart, the plot area in the chart and
# the two map buttons.
results_width_du=260
results_height_du=441
chart_x=7 chart_y=33
plot_x=28 plot_y=6 plot_width=212 plot_height=118
uncertainty_map_button="183 375 70 14"
halves_map_button="183 400 70 14"
# From app/ResultsWindow.cpp: the squares over the bars of pictures with outliers.
outlier_colour="rgb(200,0,200)"
# A wide lens fitted by Zhang, whose one outlier, once left out, takes the
# misfit's clearest sign with it: the warning must still come.
width=640 height=480 count=12 rows=5 cols=8

boards="$scratch/boards"
mkdir -p "$boards"
"$render_boards" "$boards" "$count" "$width" "$height" "$rows" "$cols" fov || fail "cannot render the boards"

report="$scratch/report.json"
"$calibrate" --images "$boards" --rows "$rows" --cols "$cols" --reject-outliers --method zhang --report "$report" \
  >/dev/null 2>"$scratch/headless.log" || fail "orvelle-calibrate failed: $(tail -n 3 "$scratch/headless.log")"
grep '^trust: ' "$scratch/headless.log"
# The bars (used pictures in order) whose pictures have outliers.
bars="$(jq '[.views[] | select(.used)] | length' "$report")"
with_outliers="$(jq -r '[.views[] | select(.used)] | to_entries[]
                         | select((.value.outliers // []) | length > 0) | .key' "$report" | tr '\n' ' ')"
[ -n "$with_outliers" ] || fail "the rendered set no longer has outliers to check: $(jq -c .outliers "$report")"
worst="$(jq '.projection_uncertainty.worst' "$report")"
step="$(jq '.projection_uncertainty.step' "$report")"
halves_largest="$(jq '.cross_validation.largest' "$report")"
halves_rms="$(jq '.cross_validation.rms' "$report")"
[ "$worst" != null ] && [ "$halves_largest" != null ] || fail "the report has no uncertainty or no halves"
echo "report: $bars bars, outliers in bars $with_outliers; worst uncertainty $worst px;" \
     "halves largest $halves_largest, rms $halves_rms px"

start_xvfb 1600x1000x24
start_program "$program"
load_folder "$boards" "$count"

reject_outliers_ticked() {  # its indicator, the square at the control's left edge, holds the dark tick
  local x y size dark
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  size="$(awk -v u="$unit_y" 'BEGIN { printf "%d", 10 * u }')"
  x="$(awk -v u="$unit_x" -v X="$X" 'BEGIN { printf "%d", X + 7 * u }')"
  y="$(awk -v u="$unit_y" -v Y="$Y" 'BEGIN { printf "%d", Y + 357 * u }')"
  import -window root -crop "${size}x${size}+${x}+${y}" +repage "$scratch/reject.png" 2>/dev/null
  dark="$(convert "$scratch/reject.png" -shave 3x3 -colorspace Gray -threshold 40% -negate \
          -format '%[fx:round(mean * w * h)]' info:)"
  [ "$dark" -gt 3 ]
}

set_field 45 43 "$rows"
set_field 45 59 "$cols"
click_control 7 107 80 14  # Detect Corners
xdotool windowfocus --sync "$dialog"
click_control 7 357 70 10  # Reject outliers
wait_until 30 reject_outliers_ticked || fail "Reject outliers is not ticked after a click"
# Calibrate (Zhang) is grey until detection has ticked two pictures: clicked
# until the result box shows a result.
calibrated=""
for _ in $(seq 1 120); do
  click_control 7 124 80 14  # Calibrate (Zhang)
  sleep 0.5
  result_text | grep -q '^fx = ' && { calibrated=1; break; }
done
[ -n "$calibrated" ] || fail "Calibrate (Zhang) gave no result"
image="$(image_window)" || fail "no window 'image'"

open_results_beside "$image"
echo "Results window: ${results_w} x ${results_h} pixels, units $r_unit_x x $r_unit_y"

to_px() {  # to_px <dialog units> <unit>
  awk -v v="$1" -v u="$2" 'BEGIN { printf "%d", v * u + 0.5 }'
}

click_results() {  # click_results <x> <y>: a point of the Results window, in its dialog units
  xdotool mousemove --window "$results" "$(to_px "$1" "$r_unit_x")" "$(to_px "$2" "$r_unit_y")" click 1
}

click_centre_of() {  # click_centre_of "<x> <y> <width> <height>": a control of the Results window
  # shellcheck disable=SC2046
  click_results $(awk '{ print $1 + $3 / 2, $2 + $4 / 2 }' <<<"$1")
}

bar_x_du() {  # bar_x_du <bar>: the middle of the bar's column, in dialog units
  awk -v i="$1" -v n="$bars" -v x="$((chart_x + plot_x))" -v w="$plot_width" 'BEGIN { print x + (i + 0.5) * w / n }'
}

click_bar() {  # click_bar <bar>: halfway up the bar's column of the plot area
  click_results "$(bar_x_du "$1")" "$(awk -v y="$((chart_y + plot_y))" -v h="$plot_height" 'BEGIN { print y + h / 2 }')"
}

results_shot() {  # results_shot <file>: the Results window as on the screen
  import -window root -crop "${results_w}x${results_h}+0+0" +repage "$1" 2>/dev/null
}

map_button_enabled() {  # map_button_enabled "<rectangle>": its text is black, not the grey of a disabled button
  local x y w h area dark
  read -r x y w h <<<"$1"
  area="$(to_px "$w" "$r_unit_x")x$(to_px "$h" "$r_unit_y")+$(to_px "$x" "$r_unit_x")+$(to_px "$y" "$r_unit_y")"
  results_shot "$scratch/button.png"
  dark="$(convert "$scratch/button.png" -crop "$area" +repage -shave 4x4 -colorspace Gray -threshold 25% -negate \
            -format '%[fx:round(mean * w * h)]' info:)"
  [ "$dark" -gt 20 ]
}

image_pixels() {  # image_pixels <file>: what "image" shows
  eval "$(xdotool getwindowgeometry --shell "$image")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1" 2>/dev/null
}


count_colour() {  # count_colour <picture> <colour> <fuzz>: pixels of that colour
  # Painted pure green, which neither window draws, and the rest black.
  convert "$1" -alpha off -fuzz "$3" -fill "rgb(0,255,0)" -opaque "$2" -fuzz 0 -fill black +opaque "rgb(0,255,0)" \
    -channel G -separate +channel -format '%[fx:round(mean * w * h)]' info:
}

# The trust is worked out on a worker after the fit: the map buttons are
# grey until it has come.
wait_until 60 map_button_enabled "$uncertainty_map_button" || fail "the trust never came: Uncertainty Map stays grey"
wait_until 30 map_button_enabled "$halves_map_button" || fail "Halves Map stays grey with the trust known"
results_shot "$scratch/results.png"
shot="$shot_dir/orvelle-trust-results.png"
cp "$scratch/results.png" "$shot" && echo "screenshot of the Results window: $shot"

# The outlier squares stand over exactly the bars of the pictures with outliers.
plot_top="$(to_px $((chart_y + plot_y)) "$r_unit_y")"
plot_height_px="$(to_px "$plot_height" "$r_unit_y")"
marked=""
for bar in $(seq 0 $((bars - 1))); do
  centre="$(to_px "$(bar_x_du "$bar")" "$r_unit_x")"
  convert "$scratch/results.png" -crop "9x${plot_height_px}+$((centre - 4))+${plot_top}" +repage "$scratch/column.png"
  [ "$(count_colour "$scratch/column.png" "$outlier_colour" 8%)" -ge 4 ] && marked+="$bar "
done
echo "bars marked with outlier squares: $marked"
[ "$marked" = "$with_outliers" ] ||
  fail "the squares stand over bars '$marked', the report has outliers in bars '$with_outliers'"

# A picture with outliers shows them magenta; one without shows none.
first_marked="${with_outliers%% *}"
unmarked=0
while [[ " $with_outliers " == *" $unmarked "* ]]; do unmarked=$((unmarked + 1)); done
image_pixels "$scratch/before.png"
click_bar "$first_marked"
image_changes_from "$scratch/before.png" "$scratch/with-outliers.png" ||
  fail "a click on bar $first_marked showed nothing"
click_bar "$unmarked"
image_changes_from "$scratch/with-outliers.png" "$scratch/without-outliers.png" ||
  fail "a click on bar $unmarked showed nothing"
magenta_with="$(count_colour "$scratch/with-outliers.png" "rgb(255,0,255)" 20%)"
magenta_without="$(count_colour "$scratch/without-outliers.png" "rgb(255,0,255)" 20%)"
echo "magenta pixels: $magenta_with in bar $first_marked's picture, $magenta_without in bar $unmarked's"
[ "$magenta_with" -ge 10 ] || fail "the picture of bar $first_marked shows no outlier in magenta"
[ "$magenta_without" -eq 0 ] || fail "the picture of bar $unmarked, which has no outlier, shows magenta"

# Green of OpenCV's viridis colour map every 17 levels (0, 17, ..., 255): it
# only grows, so a colour's green tells its level.
viridis_green="1 26 47 68 86 104 120 136 152 168 183 197 209 219 226 231"

map_levels() {  # map_levels <picture>: "x y level" of every pixel, level from its green (-1 for black)
  convert "$1" -alpha off -depth 8 txt:- | awk -v table="$viridis_green" '
    BEGIN { n = split(table, g, " ") }
    NR > 1 {
      split($1, at, "[,:]"); gsub(/[()]/, "", $2); split($2, c, ",")
      if (c[1] + c[2] + c[3] < 10) { print at[1], at[2], -1; next }
      level = 255
      for (k = 1; k < n; ++k)
        if (c[2] <= g[k + 1]) { level = 17 * (k - 1) + 17 * (c[2] - g[k]) / (g[k + 1] - g[k]); break }
      if (level < 0) level = 0
      print at[1], at[2], level
    }'
}

# Not read where a map writes on itself: the colour scale with its numbers
# at the right edge, and the uncertainty's four corner values.
on_scale="x > $((width - 100)) && y > $((height / 2 - 115)) && y < $((height / 2 + 115))"
on_corner_values="(x < 90 || x > $((width - 90))) && (y < 24 || y > $((height - 24)))"

xdotool windowraise "$image"
image_pixels "$scratch/residuals.png"
click_centre_of "$uncertainty_map_button"
image_changes_from "$scratch/residuals.png" "$scratch/uncertainty.png" || fail "Uncertainty Map showed nothing"
screenshot "$shot_dir/orvelle-trust-uncertainty.png"
eval "$(xdotool getwindowgeometry --shell "$image")"
[ "$WIDTH" -eq "$width" ] && [ "$HEIGHT" -eq "$height" ] ||
  fail "'image' is $WIDTH x $HEIGHT, not a map of the ${width} x ${height} picture"
coloured="$(coloured_pixels "$scratch/uncertainty.png")"
echo "uncertainty map: $coloured coloured pixels of $((width * height))"
[ "$coloured" -ge $((width * height * 9 / 10)) ] ||
  fail "the uncertainty map is not a heat map: $coloured coloured pixels"
# At every grid point, the level its colour shows is the report's value on
# a scale from 0 to the worst value.
map_levels "$scratch/uncertainty.png" >"$scratch/uncertainty-levels.txt"
jq -r --argjson step "$step" '.projection_uncertainty.values | to_entries[] | .key as $r | .value
                              | to_entries[] | select(.value != null) | "\(.key * $step) \($r * $step) \(.value)"' \
  "$report" >"$scratch/grid.txt"
read -r agreeing compared largest_miss < <(awk -v worst="$worst" '
  NR == FNR { level[$1 " " $2] = $3; next }
  {
    x = $1; y = $2
    if ('"$on_scale"' || '"$on_corner_values"') next
    if (!((x " " y) in level)) next
    want = 255 * $3 / worst; if (want > 255) want = 255
    miss = level[x " " y] - want; if (miss < 0) miss = -miss
    ++compared; if (miss <= 8) ++agreeing; if (miss > largest) largest = miss
  }
  END { printf "%d %d %.1f\n", agreeing, compared, largest }' "$scratch/uncertainty-levels.txt" "$scratch/grid.txt")
echo "uncertainty map: $agreeing of $compared grid points show the report's value within 8 of 255 levels" \
     "(largest miss $largest_miss)"
[ "$compared" -ge 500 ] || fail "too few grid points compared: $compared"
[ $((agreeing * 100)) -ge $((compared * 97)) ] || fail "the uncertainty map does not show the report's values"

click_centre_of "$halves_map_button"
image_changes_from "$scratch/uncertainty.png" "$scratch/halves.png" || fail "Halves Map showed nothing"
screenshot "$shot_dir/orvelle-trust-halves.png"
eval "$(xdotool getwindowgeometry --shell "$image")"
[ "$WIDTH" -eq "$width" ] && [ "$HEIGHT" -eq "$height" ] ||
  fail "'image' is $WIDTH x $HEIGHT, not a map of the ${width} x ${height} picture"
# Each cell holds its difference on a scale from 0 to the largest: the
# largest is some cell's (the top of the scale shows), and by Markov's
# inequality on the squares at most (rms / (0.8 largest))² of the compared
# cells reach four fifths of the scale.
map_levels "$scratch/halves.png" >"$scratch/halves-levels.txt"
read -r shown top high allowed < <(awk -v rms="$halves_rms" -v largest="$halves_largest" '
  {
    x = $1; y = $2
    if ('"$on_scale"' || $3 < 0) next
    ++shown; if ($3 >= 250) ++top; if ($3 >= 204) ++high
  }
  END { bound = (rms / (0.8 * largest)) ^ 2; printf "%d %d %d %d\n", shown, top, high, bound * shown + 64 }' \
  "$scratch/halves-levels.txt")
echo "halves map: $shown pixels read, $top at the top of the scale, $high above four fifths of it (at most $allowed)"
[ "$shown" -ge $((width * height / 2)) ] || fail "the halves map is mostly black: $shown pixels of colour"
[ "$top" -ge 32 ] || fail "no cell of the halves map shows the largest difference"
[ "$high" -le "$allowed" ] || fail "the halves map shows more large differences than the report's rms allows"
differs "$scratch/uncertainty.png" "$scratch/halves.png" || fail "Halves Map showed the uncertainty map"

# The dialog below the Results window, brought up to copy from.
xdotool windowraise "$dialog"
said="$(warnings_text)"
echo "dialog's warnings: $(tr '\n' ' ' <<<"$said")"
# The window says what orvelle-calibrate says of the same pictures, the
# misfit among it.
while IFS= read -r warning; do
  grep -qxF "Warning: $warning" <<<"$said" || fail "the dialog does not say: $warning"
done < <(jq -r '.warnings[]' "$report")
grep -q '^Warning: the zhang model does not fit this lens: .*; try Calibrate (FOV) or the fisheye model$' <<<"$said" ||
  fail "no warning that the zhang model does not fit the wide lens"
