#!/usr/bin/env bash
# The lens row and a comparison of any two methods, in the real program on a
# virtual 1600 x 1000 display with real input. Twenty boards rendered through
# the wide field-of-view lens of the FOV tests (tests/support/FovBoardRender.h:
# fx 0.55 W, fy 0.74 H, cx 0.505 W, cy 0.49 H, w = 0.9) are loaded through the
# folder chooser and detected; Calibrate (Zhang), then "Rational" and
# "Fisheye" typed into the open list of the lens row, each followed by a click
# on its Calibrate. Then:
# - the result box shows rms, fx, fy, cx, cy and k1 to k4 with finite numbers,
#   and the status row "Fisheye: done"; the Kannala-Brandt model holds the
#   rendered lens, whose focal length it sees as fx 2 tan(w/2) / w and whose
#   principal point it keeps, so these must come out of the fit; the
#   warnings say that the fit turns back short of the picture's corners;
# - "Results..." shows the fisheye result: its parameter table, copied with
#   Ctrl+C, is titled Fisheye and holds the result box's numbers;
# - "Compared with", reached with Alt+W, offers the other two methods: the
#   rational and then the Zhang model are typed into it, each time the
#   figures say something else and Alt+M shows in "image" a different map of
#   the picture's size, coloured where the figures say directions were
#   compared;
# - the rational result shown (Alt+O), Fisheye run again from the dialog
#   brings the fisheye result back to the front;
# - Alt+S saves the fisheye result through the real file chooser with the
#   Kalibr filter chosen in it: the file holds the pinhole-equi camera with
#   the result box's fx;
# - "Rational" typed into the window's "Show" list (Alt+O) shows the rational
#   result: its table holds what the result box said of it.
# Usage: lenses.sh <orvelle> <render-boards> <screenshot folder>
set -u
program="$1"
render_boards="$2"
shot_dir="$3"
source "$(dirname "$0")/xsession.sh"
require_tools Xvfb xdotool import xclip convert compare

# From app/ResultsWindow.h (resultsLayout), in dialog units of the Results
# window's font: its opening size, the parameter table, and the comparison's
# first line of figures (the group at 138, 236, its figures 7, 28 inside it).
results_width_du=260
results_height_du=441
table_box="7 236 126 108"
largest_box="145 264 101 8"
# The rendered lens (FovLens' defaults) and the pictures.
width=640 height=480 count=20 rows=5 cols=8
read -r true_fx true_fy true_cx true_cy < <(awk -v W="$width" -v H="$height" 'BEGIN {
  w = 0.9; bend = 2 * sin(w / 2) / cos(w / 2) / w
  printf "%.6f %.6f %.6f %.6f\n", 0.55 * W * bend, 0.74 * H * bend, 0.505 * W - 0.5, 0.49 * H - 0.5 }')
echo "truth as the fisheye model sees it: fx $true_fx, fy $true_fy, cx $true_cx, cy $true_cy"

boards="$scratch/boards"
mkdir -p "$boards"
"$render_boards" "$boards" "$count" "$width" "$height" "$rows" "$cols" fov || fail "cannot render the boards"
start_xvfb 1600x1000x24
start_program "$program"
load_folder "$boards" "$count"
detect_then_zhang "$rows" "$cols"

lens_calibrate Rational k6
rational="$(result_text)"
lens_calibrate Fisheye k4
shown="$(result_text)"
screenshot "$shot_dir/orvelle-lenses.png"
echo "result box: $(tr '\n' ' ' <<<"$shown")"
names="$(sed 's/ = .*//' <<<"$shown" | tr '\n' ' ')"
[ "$names" = "rms fx fy cx cy k1 k2 k3 k4 " ] || fail "the result box does not hold the fisheye parameters: $names"
grep -Evq '^[a-z0-9]+ = -?[0-9]+\.[0-9]{6}$' <<<"$shown" && fail "the result box holds a value that is not a number"
value() { sed -n "s/^$1 = //p" <<<"$shown"; }
within() {  # within <name> <truth> <pixels>
  awk -v v="$(value "$1")" -v t="$2" -v d="$3" 'BEGIN { exit !(v - t <= d && t - v <= d) }' ||
    fail "$1 = $(value "$1"), the rendered lens gives $2 (within $3)"
}
within fx "$true_fx" 1.5
within fy "$true_fy" 1.5
within cx "$true_cx" 1.5
within cy "$true_cy" 1.5
awk -v r="$(value rms)" 'BEGIN { exit !(r < 0.2) }' || fail "rms $(value rms): the fisheye model does not hold the lens"

# Twenty such boards leave the picture's corners beyond the fit's reach:
# its polynomial turns back short of them, and the window says so.
warned="$(warnings_text)"
echo "warnings: $(tr '\n' ' ' <<<"$warned")"
grep -Eq '^Warning: the fisheye model gives no viewing direction for [0-9.]+% of the picture \(near all four corners\)' \
  <<<"$warned" || fail "no warning that the fisheye model cannot map the picture's corners"

image="$(image_window)" || fail "no window 'image'"
open_results_beside "$image"

click_centre_of() {  # click_centre_of "<x> <y> <width> <height>": a control of the Results window
  local px py
  read -r px py < <(awk -v ux="$r_unit_x" -v uy="$r_unit_y" \
                      '{ printf "%d %d", ($1 + $3 / 2) * ux + 0.5, ($2 + $4 / 2) * uy + 0.5 }' <<<"$1")
  xdotool mousemove --window "$results" "$px" "$py" click 1
}

copied_from() {  # copied_from "<rectangle>" <keys...>: what Ctrl+C copies after a click there and the keys
  click_centre_of "$1"
  copied_after_keys "${@:2}" ctrl+c
}

image_pixels() {  # image_pixels <file>: what "image" shows
  eval "$(xdotool getwindowgeometry --shell "$image")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1" 2>/dev/null
}

table_holds() {  # table_holds <method> <result text>: the table, copied, is titled method and holds the text's numbers
  local table name in_table in_text
  table="$(copied_from "$table_box")"
  [ "$(head -n 1 <<<"$table")" = "$1" ] || fail "the Results window does not show the $1 result: $(head -n 2 <<<"$table")"
  while IFS= read -r line; do
    name="${line%% = *}"
    in_text="${line#* = }"
    in_table="$(awk -F'\t' -v n="$name" '$1 == n { print $2 }' <<<"$table")"
    [ "$in_table" = "$in_text" ] || fail "the $1 table says $name = '$in_table', the result box said $in_text"
  done <<<"$2"
}

# The fisheye result, the newest method's, is the one shown.
table_holds Fisheye "$shown"

compare_with() {  # compare_with <method> <map file>: typed into "Compared with", then Alt+M; prints the figures
  local before="$scratch/before-map.png" said
  xdotool windowfocus --sync "$results"
  xdotool key alt+w
  sleep 0.2
  xdotool type --delay 50 "$1"
  sleep 0.3
  said="$(copied_from "$largest_box" ctrl+a)"
  xdotool windowraise "$image"
  image_pixels "$before"
  xdotool windowfocus --sync "$results"
  xdotool key alt+m
  image_changes_from "$before" "$2" || fail "Alt+M showed no map against $1"
  echo "$said"
}

against_rational="$(compare_with Rational "$scratch/rational-map.png")"
against_zhang="$(compare_with Zhang "$scratch/zhang-map.png")"
screenshot "$shot_dir/orvelle-lenses-difference.png"
echo "against Rational: $against_rational; against Zhang: $against_zhang"
for said in "$against_rational" "$against_zhang"; do
  grep -Eq '^Largest difference: [0-9]+\.[0-9]{4} px$' <<<"$said" || fail "no figures of the comparison: '$said'"
done
[ "$against_rational" != "$against_zhang" ] || fail "comparing with Zhang says what comparing with Rational said"
differs "$scratch/rational-map.png" "$scratch/zhang-map.png" || fail "the map against Zhang is the map against Rational"
eval "$(xdotool getwindowgeometry --shell "$image")"
[ "$WIDTH" -eq "$width" ] && [ "$HEIGHT" -eq "$height" ] ||
  fail "'image' is $WIDTH x $HEIGHT, not a map of the ${width} x ${height} picture"
# Every direction was compared (the figures say which were left out): the
# map is coloured all over but for its scale's text.
left_out="$(copied_from "145 284 101 8" ctrl+a)"
echo "$left_out"
[ "$left_out" = "Directions left out: 0 of 4800" ] || fail "directions were left out: '$left_out'"
coloured="$(coloured_pixels "$scratch/zhang-map.png")"
echo "map against Zhang: $coloured coloured pixels of $((width * height))"
[ "$coloured" -ge $((width * height * 9 / 10)) ] || fail "the map against Zhang is not a heat map: $coloured coloured pixels"

show_rational() {  # "Rational" typed into the window's "Show" list (Alt+O): its table holds its result text
  xdotool windowfocus --sync "$results"
  xdotool key alt+o
  sleep 0.2
  xdotool type --delay 50 Rational
  sleep 0.3
  table_holds Rational "$rational"
}

# The person looks at the rational result, then runs Fisheye again: the
# window shows what was just calibrated, so that its Save writes that.
show_rational
xdotool windowraise "$dialog"
lens_calibrate Fisheye k4
[ "$(result_text)" = "$shown" ] || fail "a second fisheye fit of the same pictures gave another result"
xdotool windowraise "$results"
table_holds Fisheye "$shown"

# Saved in Kalibr's format, chosen in the chooser's list of types (a Tab from
# the name).
saved="$scratch/saved/camchain.yaml"
mkdir -p "$scratch/saved"
xdotool windowfocus --sync "$results"
xdotool key alt+s
chooser="$(wait_for 30 xdotool search --onlyvisible --name '^Save Calibration$')" || fail "no file chooser"
xdotool windowfocus --sync "$chooser"
xdotool key Tab
xdotool type --delay 50 Kalibr
xdotool key shift+Tab
type_into_focus "$chooser" "$saved"
sleep 0.3
screenshot "$shot_dir/orvelle-lenses-save.png"
xdotool key Return
wait_until 30 test -s "$saved" || fail "Save Calibration wrote nothing"
echo "saved:"; cat "$saved"
grep -Eq '^ *camera_model: pinhole$' "$saved" && grep -Eq '^ *distortion_model: equidistant$' "$saved" ||
  fail "the saved file is not Kalibr's pinhole-equi camera"
file_fx="$(sed -n 's/^ *intrinsics: \[\([^,]*\),.*/\1/p' "$saved")"
awk -v f="$file_fx" -v b="$(value fx)" 'BEGIN { exit !(f - b < 5e-7 && b - f < 5e-7) }' ||
  fail "the file's fx $file_fx is not the result box's $(value fx)"
[ "$(sed -n 's/^ *distortion_coeffs: \[\(.*\)\]/\1/p' "$saved" | tr ',' '\n' | wc -l)" -eq 4 ] ||
  fail "the file does not hold the four fisheye coefficients"

# Another method's result, chosen as a person does.
show_rational

# The double sphere, offered in the same row, follows the same wide lens
# with its two terms; the Results window shows its result beside the others.
xdotool windowraise "$dialog"
lens_calibrate "Double sphere" alpha
sphere="$(result_text)"
echo "double sphere: $(tr '\n' ' ' <<<"$sphere")"
[ "$(sed 's/ = .*//' <<<"$sphere" | tr '\n' ' ')" = "rms fx fy cx cy xi alpha " ] ||
  fail "the result box does not hold the double sphere's parameters: $sphere"
awk -v r="$(sed -n 's/^rms = //p' <<<"$sphere")" 'BEGIN { exit !(r < 0.2) }' ||
  fail "the double sphere does not follow the lens: $sphere"
xdotool windowraise "$results"
table_holds "Double sphere" "$sphere"

# Its Kalibr camera is Kalibr's ds, saved the same way.
xdotool windowfocus --sync "$results"
xdotool key alt+s
chooser="$(wait_for 10 xdotool search --onlyvisible --name '^Save Calibration$')" || fail "no file chooser"
xdotool windowfocus --sync "$chooser"
# The chooser opens on the folder of the last save with a name of its
# own: the name field and the type list are clicked, as a person would.
eval "$(xdotool getwindowgeometry --shell "$chooser")"
xdotool mousemove --window "$chooser" $((WIDTH / 2)) $((HEIGHT - 55)) click 1
xdotool key ctrl+a
type_into_focus "$chooser" "$scratch/saved/ds.yaml"
xdotool mousemove --window "$chooser" $((WIDTH / 2)) $((HEIGHT - 24)) click 1
sleep 0.3
xdotool type --delay 50 Kalibr
xdotool key Return
sleep 0.3
screenshot "$shot_dir/orvelle-lenses-save-ds.png"
xdotool key Return
wait_until 10 test -s "$scratch/saved/ds.yaml" || fail "Save Calibration wrote no double sphere"
grep -q '^  camera_model: ds$' "$scratch/saved/ds.yaml" || fail "the saved file is not Kalibr's ds camera"
ds_fx="$(sed -n 's/^ *intrinsics: \[[^,]*, [^,]*, \([^,]*\),.*/\1/p' "$scratch/saved/ds.yaml")"
awk -v f="$ds_fx" -v b="$(sed -n 's/^fx = //p' <<<"$sphere")" 'BEGIN { exit !(f - b < 5e-7 && b - f < 5e-7) }' ||
  fail "the file's fu $ds_fx is not the result box's fx"

xdotool windowfocus --sync "$dialog"
xdotool key Escape
# The last result shown was saved; the others the result box no longer
# shows: nothing is asked.
program_ended_with 0
