#!/usr/bin/env bash
# Guided capture from a hand-held video, as a person uses it, in the real
# program on a virtual display with real input: the grid typed, "Open
# Video..." and the video's path typed into the real file chooser, the video
# left to play to its end with Auto-capture keeping frames, then Detect
# Corners, Calibrate (Zhang) and Save Images through the real folder
# chooser. The video is rendered as phones film it (the board never rests,
# motion blur, a rolling shutter, H.264) with known truth: its lens, and for
# every frame how far its corners are smeared and sheared. The kept frames
# are checked against that truth, the calibration against the lens, and
# both against what orvelle-calibrate --video keeps from the same file.
# Usage: guided_capture.sh <orvelle> <render-video> <orvelle-calibrate> <screenshot folder>
set -u
program="$1"
render_video="$2"
calibrate="$3"
shot_dir="$4"
source "$(dirname "$0")/xsession.sh"
require_tools Xvfb xdotool import xclip convert identify

video="$scratch/handheld.mp4"
"$render_video" "$video" --handheld --size 640x480 >"$scratch/truth.txt" ||
  fail "cannot render the video"
read -r _ _ true_fx true_fy true_cx true_cy _ < <(grep '^lens ' "$scratch/truth.txt")
read -r _ rows cols < <(grep '^board ' "$scratch/truth.txt")
read -r _ frames _ fps < <(grep '^frames ' "$scratch/truth.txt")
echo "truth: fx $true_fx fy $true_fy cx $true_cx cy $true_cy; $frames frames at $fps per second"

# The frames the headless front end keeps from the same file: the window's
# auto-capture judges by the same rules and must keep exactly these.
"$calibrate" --video "$video" --rows "$rows" --cols "$cols" 2>"$scratch/headless.log" >/dev/null ||
  fail "orvelle-calibrate --video failed: $(tail -n 3 "$scratch/headless.log")"
headless_kept="$(sed -n 's/^video: \(frame[0-9]*\.png\) kept$/\1/p' "$scratch/headless.log" | sort)"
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
set_field 45 43 "$rows"
set_field 45 59 "$cols"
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
for _ in $(seq 1 200); do
  status="$(status_text)"
  case "$status" in
    "Video: "*" kept") kept_now="${status#Video: }"; kept_now="${kept_now% kept}" ;;
    "Video ended: "*) fail "the video ended before the overlay was seen" ;;
  esac
  [ "$kept_now" -ge 2 ] && break
  sleep 0.2
done
[ "$kept_now" -ge 2 ] || fail "no frames kept while the video plays: '$status'"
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
for _ in $(seq 1 $((frames / ${fps%.*} + 120))); do
  status="$(status_text)"
  case "$status" in "Video ended: "*) ended=1; break ;; esac
  sleep 1
done
[ -n "$ended" ] || fail "the video did not end: '$status'"
echo "$status, after about $((SECONDS - started)) s"
kept="${status#Video ended: }"
kept="${kept% kept}"
[ "$kept" -eq "$headless_count" ] ||
  fail "the window kept $kept frames, orvelle-calibrate --video $headless_count"
[ "$kept" -ge 12 ] && [ "$kept" -le 40 ] || fail "$kept frames kept, not between 12 and 40"

# Every kept frame shows the whole board.
click_control 7 107 80 14  # Detect Corners
found=""
for _ in $(seq 1 120); do
  [ "$(status_text)" = "Found in $kept of $kept" ] && { found=1; break; }
  sleep 0.5
done
[ -n "$found" ] || fail "detection did not find the board in every kept frame: '$(status_text)'"

click_control 7 124 80 14  # Calibrate (Zhang)
zhang=""
for _ in $(seq 1 120); do
  zhang="$(result_text)"
  [ -n "$(value_of fx "$zhang")" ] && break
  sleep 0.5
done
echo "Zhang:"; echo "$zhang"
# The focal lengths within a percent of the lens, from frames that were never
# still; the principal point within 2 % of the picture, as it trades against
# a turn of every board (a rolling shutter biases it by a few pixels).
for check in "fx $true_fx 5" "fy $true_fy 5" "cx $true_cx 13" "cy $true_cy 10"; do
  read -r name truth tolerance <<<"$check"
  value="$(value_of "$name" "$zhang")"
  echo "$name: $value, truth $truth"
  near "$value" "$truth" "$tolerance" || fail "Zhang $name = '$value' is not within $tolerance of $truth"
done
near "$(value_of rms "$zhang")" 0 0.5 || fail "Zhang rms $(value_of rms "$zhang") is above 0.5 px"

out="$scratch/saved"
save_images_to "$out" "$kept" "$shot_dir/orvelle-guided-saved.png"

# The saved names are the frames' indices in the file, the ones the headless
# front end keeps; by the truth each is smeared by under 5 px in its exposure
# (a straight smear leaves the corner in its middle) and sheared by the
# rolling shutter under 0.3 px beyond what a homography takes up.
saved="$(ls "$out" | sort)"
echo "saved: $(printf '%s\n' "$saved" | tr '\n' ' ')"
[ "$saved" = "$headless_kept" ] || fail "the window kept other frames than orvelle-calibrate --video: $(
  diff <(printf '%s\n' "$headless_kept") <(printf '%s\n' "$saved") | tr '\n' ' ')"
for name in $saved; do
  case "$name" in frame[0-9][0-9][0-9][0-9][0-9][0-9].png) ;; *) fail "'$name' is not a frame's name" ;; esac
  index=$((10#${name:5:6}))
  read -r blur shear inside < <(awk -v i="$index" '$1 == "frame" && $2 == i { print $3, $4, $5 }' "$scratch/truth.txt")
  echo "$name: smeared $blur px, sheared $shear px"
  [ "$inside" = 1 ] || fail "$name was kept with the board partly outside the picture"
  awk -v b="$blur" -v s="$shear" 'BEGIN { exit !(b <= 5 && s <= 0.3) }' ||
    fail "$name was kept though smeared $blur px or sheared $shear px"
  # Captures are the video's frames: grey, without a trace of the overlay.
  [ "$(identify -format '%wx%h' "$out/$name")" = "640x480" ] || fail "$name is not the video's 640x480"
  coloured="$(coloured_pixels "$out/$name")"
  [ "$coloured" -eq 0 ] || fail "$name has $coloured coloured pixels: the overlay was captured"
done

# The frames are saved, the calibration is not: Escape asks about the
# calibration alone, and Quit ends.
xdotool windowfocus --sync "$dialog"
xdotool key Escape
question="$(question_text)" || fail "Escape ended without asking about the unsaved calibration"
case "$question" in *"The Zhang calibration in the result box has not been saved"*) ;;
  *) fail "the question does not name the Zhang calibration: '$question'" ;; esac
case "$question" in *"captured"*) fail "saved frames are called unsaved: '$question'" ;; esac
xdotool key alt+q
program_ended_with 0
