#!/usr/bin/env bash
# Where the windows go, and a Results window made larger, in the real program
# on a virtual 1600 x 1000 display with real input. Four 1920 x 1080 boards
# loaded through the folder chooser would be shown at 960 x 540 in "image",
# too wide for the right of the dialog: "image" is shown smaller, with the
# picture's shape, and must stay on the screen and off the dialog. After
# Detect Corners and Calibrate (Zhang), "Results..." must open on the screen
# and off the dialog. Then the Results window is made 300 x 240 pixels larger
# as a window manager does it (xdotool windowsize): read from the screen, the
# chart's bars must spread over the extra width and reach down into the
# extra height with their names under them, and a click where the grown
# chart draws its last bar must select that bar (its orange marker appears
# there).
# Usage: resize_results.sh <orvelle> <render-boards> <screenshot folder>
set -u
program="$1"
render_boards="$2"
shot_dir="$3"
source "$(dirname "$0")/xsession.sh"
require_tools Xvfb xdotool import xclip convert

screen_w=1600 screen_h=1000
wider=300 taller=240
# From app/ResultsWindow.h (resultsLayout), in dialog units of the Results
# window's font: its opening size, the chart, and the plot area in the chart.
results_width_du=260
results_height_du=441
chart_x=7 chart_y=33
plot_x=28 plot_y=6 plot_width=212 plot_height=118
# From app/ResultsWindow.cpp: the bars' two colours and the selection marker's.
bar_colours=("rgb(74,122,181)" "rgb(208,65,58)")
marker_colour="rgb(240,170,20)"
# What is looked for is painted in a colour the window does not use, the rest
# black; the bounding box of that colour is then where it is drawn.
mark="rgb(255,0,255)"
bars=4

boards="$scratch/boards"
mkdir -p "$boards"
"$render_boards" "$boards" "$bars" 1920 1080 7 10 || fail "cannot render the boards"
start_xvfb "${screen_w}x${screen_h}x24"
start_program "$program"

# Placement problems are reported at the end, so that the resizing is checked
# whatever they are.
misplaced=""
frame_of() {  # frame_of <window>: "x y width height"
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}
on_screen() {  # on_screen <x> <y> <width> <height>
  [ "$1" -ge 0 ] && [ "$2" -ge 0 ] && [ $(($1 + $3)) -le $screen_w ] && [ $(($2 + $4)) -le $screen_h ]
}
overlap() {  # overlap <x y w h> <x y w h>: the two rectangles share a pixel
  [ "$1" -lt $(($5 + $7)) ] && [ "$5" -lt $(($1 + $3)) ] && [ "$2" -lt $(($6 + $8)) ] && [ "$6" -lt $(($2 + $4)) ]
}

load_folder "$boards" "$bars"
image="$(image_window)" || fail "no window 'image'"
read -r ix iy iw ih < <(frame_of "$image")
echo "image: ${iw} x ${ih} at ($ix, $iy); dialog (x y width height): $(frame_of "$dialog")"
[ "$iw" -le 960 ] && [ "$iw" -ge 640 ] || fail "'image' is $iw pixels wide: not a 1920-pixel picture fitted beside the dialog"
[ $((iw * 1080 / 1920 - ih)) -le 1 ] && [ $((ih - iw * 1080 / 1920)) -le 1 ] || fail "'image' is ${iw} x ${ih}: not the picture's shape"
overlap "$ix" "$iy" "$iw" "$ih" $(frame_of "$dialog") && misplaced+="'image' at ($ix, $iy) covers the dialog. "
on_screen "$ix" "$iy" "$iw" "$ih" || misplaced+="'image' at ($ix, $iy) runs off the ${screen_w} x ${screen_h} screen. "

detect_then_zhang 7 10

click_control 132 290 40 14  # Results...
results="$(wait_for 30 xdotool search --onlyvisible --name '^Results$')" || fail "no window 'Results'"
read -r rx ry rw rh < <(frame_of "$results")
echo "Results: ${rw} x ${rh} at ($rx, $ry)"
screenshot "$shot_dir/orvelle-results-placed.png"
on_screen "$rx" "$ry" "$rw" "$rh" || misplaced+="Results at ($rx, $ry) runs off the screen. "
# shellcheck disable=SC2046
overlap "$rx" "$ry" "$rw" "$rh" $(frame_of "$dialog") && misplaced+="Results at ($rx, $ry) covers the dialog. "

# Units from the opening size, as results.sh computes them.
r_unit_x="$(awk -v w="$rw" -v d="$results_width_du" 'BEGIN { print w / d }')"
r_unit_y="$(awk -v h="$rh" -v d="$results_height_du" 'BEGIN { print h / d }')"
xdotool windowmove --sync "$results" 0 0

bars_box() {  # bars_box <file>: "left top right bottom" of the bars drawn in the Results window, in its pixels
  local top w h
  top="$(awk -v y="$chart_y" -v u="$r_unit_y" 'BEGIN { printf "%d", y * u }')"
  read -r _ _ w h < <(frame_of "$results")
  convert "$1" -crop "${w}x$((h - top))+0+${top}" +repage -fuzz 6% \
    -fill "$mark" -opaque "${bar_colours[0]}" -opaque "${bar_colours[1]}" -fuzz 0 -fill black +opaque "$mark" \
    -format "%@" info: 2>/dev/null |
    awk -F'[x+]' -v top="$top" '$1 > 1 && $2 > 1 { print $3, $4 + top, $3 + $1, $4 + $2 + top }'
}
results_shot() {  # results_shot <file>: the Results window as on the screen, raised above "image"
  local x y w h
  xdotool windowraise "$results"
  sleep 0.3
  read -r x y w h < <(frame_of "$results")
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$1" 2>/dev/null
}

results_shot "$scratch/before.png"
read -r left0 top0 right0 bottom0 < <(bars_box "$scratch/before.png") || fail "no bars in the Results window"
echo "bars before: x $left0..$right0, y $top0..$bottom0"

xdotool windowsize --sync "$results" $((rw + wider)) $((rh + taller))
wait_until 30 bash -c "xdotool getwindowgeometry --shell $results | grep -qx 'WIDTH=$((rw + wider))'" ||
  fail "the Results window did not take its new size: $(frame_of "$results")"
# Bars are 0.6 of their column wide and centred in it: over the whole plot,
# widened by the extra width, they reach from 0.05 to 0.95 of its width. They
# stand on the plot's bottom, which the chart's share of the extra height
# moves down.
read -r want_left want_right < <(awk -v x="$((chart_x + plot_x))" -v w="$plot_width" -v u="$r_unit_x" \
                                   -v more="$wider" -v n="$bars" \
                                   'BEGIN { p = w * u + more; l = x * u
                                            printf "%d %d", l + 0.2 * p / n, l + (n - 0.2) * p / n }')
near() { [ $(($1 - $2)) -le 4 ] && [ $(($2 - $1)) -le 4 ]; }
# Read from the screen once the window has drawn itself at its new size.
left1="" top1="" right1="" bottom1=""
bars_spread() {
  results_shot "$scratch/after.png"
  read -r left1 top1 right1 bottom1 < <(bars_box "$scratch/after.png") || return 1
  near "$left1" "$want_left" && near "$right1" "$want_right"
}
wait_until 30 bars_spread
screenshot "$shot_dir/orvelle-results-resized.png"
[ -n "$left1" ] || fail "no bars after resizing"
echo "bars after: x $left1..$right1, y $top1..$bottom1"
{ near "$left1" "$want_left" && near "$right1" "$want_right"; } ||
  fail "the bars span x $left1..$right1, not $want_left..$want_right of the grown plot"
[ "$bottom1" -ge $((bottom0 + taller / 2)) ] || fail "the chart did not grow downwards: $bottom0 -> $bottom1"
# The axes were laid out anew with the plot: the last picture's name stands
# upright under its bar (its dark letters within the bar's column).
last_x="$(awk -v x="$((chart_x + plot_x))" -v w="$plot_width" -v u="$r_unit_x" -v more="$wider" -v n="$bars" \
           'BEGIN { printf "%d", x * u + (n - 0.5) / n * (w * u + more) }')"
light="$(convert "$scratch/after.png" -crop "20x50+$((last_x - 10))+$((bottom1 + 3))" +repage -colorspace gray \
           -threshold 40% -format "%[fx:mean]" info: 2>/dev/null)"
awk -v m="$light" 'BEGIN { exit !(m != "" && m < 0.97) }' || fail "no name under the last bar of the grown chart"

# A click halfway up the last column of the grown plot selects the last bar.
mid_y="$(awk -v y="$((chart_y + plot_y))" -v h="$plot_height" -v u="$r_unit_y" \
          'BEGIN { printf "%d", (y + h / 2) * u }')"
xdotool mousemove --window "$results" "$last_x" "$mid_y" click 1
marker_x=""
marker_shown() {
  results_shot "$scratch/selected.png"
  marker_x="$(convert "$scratch/selected.png" -fuzz 6% -fill "$mark" -opaque "$marker_colour" -fuzz 0 -fill black \
                +opaque "$mark" -format "%@" info: 2>/dev/null | awk -F'[x+]' '$1 > 1 { print $3 + $1 / 2 }')"
  [ -n "$marker_x" ]
}
wait_until 30 marker_shown
[ -n "$marker_x" ] || fail "a click on the last bar of the grown chart selected nothing"
awk -v m="$marker_x" -v x="$last_x" 'BEGIN { exit !(m - x < 6 && x - m < 6) }' ||
  fail "the selection marker is at x = $marker_x, not on the last bar at x = $last_x"
echo "last bar selected at x = $marker_x"

[ -z "$misplaced" ] || fail "$misplaced"
