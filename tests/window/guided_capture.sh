#!/usr/bin/env bash
# Guided capture from a recorded video, as a person uses it, in the real
# program on a virtual display with real input: the grid typed, "Open
# Video..." and the video's path typed into the real file chooser, the video
# left to play to its end with Auto-capture keeping frames, then Detect
# Corners, Calibrate (FOV) until it converges, and Save Images through the
# real folder chooser. The video is rendered with known truth (its lens and
# the frames at which the board is held still), so the kept frames and the
# calibration are checked against it, and against the frames
# orvelle-calibrate --video keeps from the same file.
# Usage: guided_capture.sh <orvelle> <render-video> <orvelle-calibrate> <screenshot folder>
set -u
program="$1"
render_video="$2"
calibrate="$3"
shot_dir="$4"
source "$(dirname "$0")/xsession.sh"
require_tools Xvfb xdotool import xclip convert identify

video="$scratch/board.avi"
"$render_video" "$video" --lens fov >"$scratch/truth.txt" || fail "cannot render the video"
read -r _ _ true_fx true_fy true_cx true_cy true_w < <(grep '^lens ' "$scratch/truth.txt")
read -r _ frames _ fps < <(grep '^frames ' "$scratch/truth.txt")
echo "truth: fx $true_fx fy $true_fy cx $true_cx cy $true_cy w $true_w; $frames frames at $fps per second"

# The frames the headless front end keeps from the same file: the window's
# auto-capture judges by the same rules and must keep exactly these.
"$calibrate" --video "$video" --rows 6 --cols 9 2>"$scratch/headless.log" >/dev/null ||
  fail "orvelle-calibrate --video failed: $(tail -n 3 "$scratch/headless.log")"
headless_kept="$(sed -n 's/^video: \(frame[0-9]*\.png\) kept$/\1/p' "$scratch/headless.log")"
headless_count="$(printf '%s\n' "$headless_kept" | grep -c .)"
echo "orvelle-calibrate --video keeps $headless_count frames"

value_of() {  # value_of <name> <text>: the number after "name = "
  printf '%s\n' "$2" | awk -v name="$1" '$1 == name && $2 == "=" { print $3 }'
}

near() {  # near <value> <truth> <tolerance>
  awk -v v="$1" -v t="$2" -v tol="$3" 'BEGIN { d = v - t; if (d < 0) d = -d; exit !(v != "" && d <= tol) }'
}

start_xvfb
start_program "$program"
set_field 45 43 6
set_field 45 59 9
click_control 7 339 56 14  # Open Video...
chooser="$(wait_for 30 xdotool search --onlyvisible --name '^Open Video$')" || fail "no file chooser 'Open Video'"
type_into_focus "$chooser" "$video"
sleep 0.3
xdotool key Return
image="$(image_window 60)" || fail "Open Video opened no window 'image'"
started=$SECONDS

# Playing: the status row counts the kept frames, and Open Video has ticked
# Auto-capture.
kept_now=0
for _ in $(seq 1 100); do
  status="$(status_text)"
  case "$status" in
    "Video: "*" kept") kept_now="${status#Video: }"; kept_now="${kept_now% kept}" ;;
    "Video ended: "*) fail "the video ended before the overlay was seen" ;;
  esac
  [ "$kept_now" -ge 3 ] && break
  sleep 0.3
done
[ "$kept_now" -ge 3 ] || fail "no frames kept while the video plays: '$status'"
auto_capture_ticked || fail "Auto-capture is not ticked while a video plays"

# The overlay is drawn over the shown picture: the grey video shows colours.
shot="$shot_dir/orvelle-guided-capture.png"
import -window "$image" "$shot" || fail "cannot take a screenshot of 'image'"
echo "screenshot: $shot ($(identify -format '%wx%h' "$shot"), $kept_now kept)"
coloured="$(coloured_pixels "$shot")"
echo "coloured pixels in 'image': $coloured"
[ "$coloured" -ge 500 ] || fail "'image' shows no overlay: $coloured coloured pixels"

# The file's own rate is the fastest it plays: its length and a margin.
ended=""
for _ in $(seq 1 $((frames / ${fps%.*} + 60))); do
  status="$(status_text)"
  case "$status" in "Video ended: "*) ended=1; break ;; esac
  sleep 1
done
[ -n "$ended" ] || fail "the video did not end: '$status'"
played=$((SECONDS - started))
echo "$status, after about $played s"
kept="${status#Video ended: }"
kept="${kept% kept}"
[ "$kept" -eq "$headless_count" ] ||
  fail "the window kept $kept frames, orvelle-calibrate --video $headless_count"

# Every kept frame shows the whole board.
click_control 7 107 80 14  # Detect Corners
found=""
for _ in $(seq 1 120); do
  [ "$(status_text)" = "Found in $kept of $kept" ] && { found=1; break; }
  sleep 0.5
done
[ -n "$found" ] || fail "detection did not find the board in every kept frame: '$(status_text)'"

start_fov_until_converged
click_control 7 254 80 14  # Stop
stopped="$(wait_status 10 "FOV stopped at *")" || fail "Stop did not end the FOV loop: '$stopped'"
fov="$(result_text)"
echo "FOV:"; echo "$fov"
# The result text's principal point is fractions times the size: the
# truth's, in pixels with the top-left pixel's centre at 0, plus half a pixel.
for check in "fx $true_fx 0.5" "fy $true_fy 0.5" "cx $(awk -v c="$true_cx" 'BEGIN { print c + 0.5 }') 0.5" \
  "cy $(awk -v c="$true_cy" 'BEGIN { print c + 0.5 }') 0.5" "w $true_w 0.005"; do
  read -r name truth tolerance <<<"$check"
  value="$(value_of "$name" "$fov")"
  echo "$name: $value, truth $truth, error $(awk -v v="$value" -v t="$truth" 'BEGIN { printf "%.4f", v - t }')"
  near "$value" "$truth" "$tolerance" || fail "FOV $name = '$value' is not within $tolerance of $truth"
done

out="$scratch/saved"
save_images_to "$out" "$kept" "$shot_dir/orvelle-guided-saved.png"

# The saved names are the frames' indices in the file: each lies in a
# stretch where the board is held still, no stretch gives two, and they are
# the frames the headless front end keeps.
saved="$(ls "$out")"
echo "saved: $(printf '%s\n' "$saved" | tr '\n' ' ')"
[ "$saved" = "$headless_kept" ] || fail "the window kept other frames than orvelle-calibrate --video: $(
  diff <(printf '%s\n' "$headless_kept") <(printf '%s\n' "$saved") | tr '\n' ' ')"
[ "$kept" -ge 12 ] && [ "$kept" -le 40 ] || fail "$kept frames kept, not between 12 and 40"
stretches_used=""
for name in $saved; do
  case "$name" in frame[0-9][0-9][0-9][0-9][0-9][0-9].png) ;; *) fail "'$name' is not a frame's name" ;; esac
  index=$((10#${name:5:6}))
  stretch="$(awk -v i="$index" '$1 == "still" && $3 <= i && i <= $4 { print $2 }' "$scratch/truth.txt")"
  [ -n "$stretch" ] || fail "$name was kept while the board moved"
  case " $stretches_used " in *" $stretch "*) fail "two frames kept from still stretch $stretch" ;; esac
  stretches_used="$stretches_used $stretch"
  # Captures are the video's frames: grey, without a trace of the overlay.
  [ "$(identify -format '%wx%h' "$out/$name")" = "800x600" ] || fail "$name is not the video's 800x600"
  saturation="$(convert "$out/$name" -colorspace HSL -channel G -separate +channel -format '%[fx:maxima]' info:)"
  [ "$saturation" = "0" ] || fail "$name is not grey (saturation up to $saturation): the overlay was captured"
done

# The frames are saved, the calibration is not: Escape asks about the
# calibration alone, and Quit ends.
xdotool windowfocus --sync "$dialog"
xdotool key Escape
question="$(question_text)" || fail "Escape ended without asking about the unsaved calibration"
case "$question" in *"The FOV calibration in the result box has not been saved"*) ;;
  *) fail "the question does not name the FOV calibration: '$question'" ;; esac
case "$question" in *"captured"*) fail "saved frames are called unsaved: '$question'" ;; esac
xdotool key alt+q
program_ended_with 0
