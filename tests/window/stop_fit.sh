#!/usr/bin/env bash
# Stop inside the program's own fit of many pictures, in the real program on a
# virtual display with real input. Six boards rendered through a pinhole lens
# (fx = fy = 600, cx 319.5, cy 239.5 at 640 x 480), each a hundred times over
# (hard links: 600 pictures, beyond the 100 that the library's fit is used
# for), are loaded through the folder chooser and detected. Then:
# - Calibrate (Zhang) clicked and Stop clicked right after it: the status row
#   says "Zhang: stopped at N", the result box shows that
#   iteration's figures, the warnings say the fit was stopped after N
#   iterations, and Stop is grey again (a click on it changes nothing);
# - Calibrate (Zhang) again, left alone: "Zhang: done", no word of a stop,
#   fx and fy within 2 px of 600 and the rms not above the stopped one;
# - a cell size out of the boards' range (20000 mm) or written with an
#   exponent (1e18) is refused with the range, and the result stays;
# - the rational model chosen in the lens row: the warnings say that it
#   divides by zero on a ring inside the picture (its terms cancel on this
#   lens) and point to Zhang.
# Usage: stop_fit.sh <orvelle> <render-boards> <screenshot folder>
set -u
program="$1"
render_boards="$2"
shot_dir="$3"
source "$(dirname "$0")/xsession.sh"
require_tools Xvfb xdotool import xclip

rendered="$scratch/rendered"
boards="$scratch/boards"
mkdir -p "$rendered" "$boards"
"$render_boards" "$rendered" 6 640 480 5 8 || fail "cannot render the boards"
for copy in $(seq -w 0 99); do
  for picture in "$rendered"/*; do
    ln "$picture" "$boards/$copy-$(basename "$picture")" || fail "cannot link $picture"
  done
done
start_xvfb
start_program "$program"
load_folder "$boards" 600

set_field 45 43 5
set_field 45 59 8
click_control 7 107 80 14  # Detect Corners
for _ in $(seq 1 360); do
  [ "$(status_text)" = "Found in 600 of 600" ] && break
  sleep 0.5
done
[ "$(status_text)" = "Found in 600 of 600" ] || fail "detection did not find every board: '$(status_text)'"

field_of() {  # field_of <name> <result text>: the number after "<name> = "
  sed -n "s/^$1 = //p" <<<"$2"
}

# Both clicks are queued before the window has run the first iteration: the
# Stop click is taken while the fit runs, whatever the machine's speed.
click_control 7 124 80 14  # Calibrate (Zhang)
click_control 7 254 80 14  # Stop
status=""
for _ in $(seq 1 120); do
  status="$(status_text)"
  case "$status" in "Zhang: stopped at "* | "Zhang: done" | "Zhang: failed") break ;; esac
  sleep 0.5
done
screenshot "$shot_dir/orvelle-stopped-fit.png"
case "$status" in "Zhang: stopped at "*) ;; *) fail "Stop did not end the fit: '$status'" ;; esac
iterations="${status#Zhang: stopped at }"
stopped="$(result_text)"
echo "stopped after $iterations iterations: $(tr '\n' ' ' <<<"$stopped")"
[ -n "$(field_of fx "$stopped")" ] || fail "the stopped fit shows no figures: '$stopped'"
warnings="$(warnings_text)"
case "$warnings" in *"the fit was stopped after $iterations iterations, before it settled"*) ;;
  *) fail "the warnings do not say the fit was stopped: '$warnings'" ;; esac
click_control 7 254 80 14  # Stop, grey now
sleep 0.5
[ "$(status_text)" = "$status" ] || fail "Stop did something after the fit: '$(status_text)'"

click_control 7 124 80 14  # Calibrate (Zhang)
for _ in $(seq 1 120); do
  [ "$(status_text)" = "Zhang: done" ] && break
  sleep 0.5
done
[ "$(status_text)" = "Zhang: done" ] || fail "the fit left alone did not finish: '$(status_text)'"
settled="$(result_text)"
echo "settled: $(tr '\n' ' ' <<<"$settled")"
case "$(warnings_text)" in *"stopped"*) fail "a fit left alone is said to be stopped: '$(warnings_text)'" ;; esac
awk -v fx="$(field_of fx "$settled")" -v fy="$(field_of fy "$settled")" \
  'BEGIN { exit !(fx > 598 && fx < 602 && fy > 598 && fy < 602) }' ||
  fail "the settled fit is not the rendered lens (fx = fy = 600): '$settled'"
# Where the Stop click lands depends on the machine's pace: late in the fit
# the stopped figures are nearly the settled ones, never better.
awk -v a="$(field_of rms "$settled")" -v b="$(field_of rms "$stopped")" 'BEGIN { exit !(a <= b) }' ||
  fail "the settled fit's rms is above the stopped one's"

# Cell sizes outside every real board, or not plain decimals, are refused.
for cell in 20000 1e18; do
  set_field 45 75 "$cell"
  click_control 7 124 80 14  # Calibrate (Zhang)
  refusal="$(message_box_text "a cell size of $cell was not refused" "$shot_dir/orvelle-cell-$cell.png")"
  case "$refusal" in *"Cell size should be a number of millimetres from 0.01 to 10000"*) ;;
    *) fail "the refusal of $cell does not give the range: '$refusal'" ;; esac
  [ "$(result_text)" = "$settled" ] || fail "the refused cell size $cell changed the result"
done
set_field 45 75 26

# The rational model on this lens without distortion: its numerator and
# denominator cancel, and the fit ends with both 0 on a ring inside the
# picture. The warnings say so and point back to Zhang.
lens_calibrate Rational k6
warned="$(warnings_text)"
echo "rational warnings: $(tr '\n' ' ' <<<"$warned")"
grep -Eq '^Warning: the rational model divides by zero on a ring [0-9]+ px from the principal point, inside the picture: .*use Calibrate \(Zhang\)' \
  <<<"$warned" || fail "no warning that the rational model divides by zero inside the picture"

xdotool windowfocus --sync "$dialog"
xdotool key Escape
answer_question "calibration in the result box has not been saved" alt+q
program_ended_with 0
