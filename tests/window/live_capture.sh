#!/usr/bin/env bash
# Live capture as a person does it: a real GigE Vision camera (Aravis's fake
# camera served on the loopback), the real program, Live Cam clicked, the
# space bar pressed three times in "image", the live window closed with its
# close box, the three new lines ticked and saved through the real folder
# chooser. Only what the program itself shows and writes is looked at. The
# camera's frames are grey (Mono8), so colours in "image" are the capture
# overlay's, and the saved captures must have none.
# Usage: live_capture.sh <orvelle> <x-close-window> <screenshot folder>
set -u
program="$1"
close_window="$2"
shot_dir="$3"
source "$(dirname "$0")/xsession.sh"
require_tools Xvfb xdotool import identify convert xclip arv-fake-gv-camera-0.8

start_xvfb
arv-fake-gv-camera-0.8 -i 127.0.0.1 >"$scratch/camera.log" 2>&1 &
camera=$!
started_pids+=("$camera")
# Ready once it listens for GigE Vision control on 127.0.0.1:3956 (0100007F:0F74).
camera_listens() { kill -0 "$camera" 2>/dev/null && grep -q ' 0100007F:0F74 ' /proc/net/udp; }
wait_until 30 camera_listens || fail "the fake camera did not start: $(cat "$scratch/camera.log")"

start_program "$program"
click_control 7 7 80 14  # Live Cam
image="$(image_window 60)" || fail "Live Cam opened no window 'image'"
# At a camera a person chooses the frames: Live Cam starts with Auto-capture
# off, and the box stays theirs to change while the camera runs.
sleep 0.5
auto_capture_ticked && fail "Live Cam started with Auto-capture ticked"
auto_capture_unticked() { ! auto_capture_ticked; }
click_control 67 341 54 10  # Auto-capture
wait_until 30 auto_capture_ticked || fail "Auto-capture could not be ticked during the live view"
click_control 67 341 54 10  # Auto-capture
wait_until 30 auto_capture_unticked || fail "Auto-capture could not be unticked during the live view"
xdotool windowfocus --sync "$image"
for _ in 1 2 3; do
  xdotool key space
  sleep 0.4
done
# The overlay (bars, count, hint) is drawn over the grey camera picture.
overlay_shown() {
  import -window "$image" "$shot_dir/orvelle-live-image.png" || return 1
  coloured="$(coloured_pixels "$shot_dir/orvelle-live-image.png")"
  [ "$coloured" -ge 300 ]
}
coloured=0
wait_until 30 overlay_shown
screenshot "$shot_dir/orvelle-live.png"
echo "coloured pixels in 'image': $coloured"
[ "$coloured" -ge 300 ] || fail "'image' shows no capture overlay: $coloured coloured pixels"

# Its close box ends the live view: the window stays closed.
"$close_window" "$image" || fail "could not ask 'image' to close"
wait_until 30 no_image_window || fail "'image' did not close"
sleep 1
no_image_window || fail "the live view opened 'image' again after its close box"

# The first line (the list is at 93, 7 in dialog units), then the space bar
# ticks it and the arrow key moves on.
first_x="$(awk -v u="$unit_x" 'BEGIN { printf "%d", 140 * u }')"
first_y="$(awk -v u="$unit_y" 'BEGIN { printf "%d", 7 * u + 9 }')"
xdotool mousemove --window "$dialog" "$first_x" "$first_y" click 1
sleep 0.3
xdotool key space Down space Down space
sleep 0.5

# Enter typed into a field is the dialog's OK: with three captures unsaved it
# asks first, and Enter again keeps Cancel, the default. Nothing is lost.
set_field 45 43 7
xdotool key Return
answer_question "3 pictures captured from the camera have not been saved (image0.png, image1.png, image2.png)" Return
sleep 0.5
kill -0 "$app" 2>/dev/null || fail "Enter in a field ended the program with unsaved captures"
screenshot "$shot_dir/orvelle-live-kept.png"
set_field 45 43 5

out="$scratch/saved"
save_images_to "$out" 3 "$shot_dir/orvelle-live-saved.png"

for n in 0 1 2; do
  file="$out/image$n.png"
  [ -f "$file" ] || fail "image$n.png was not saved: $(ls "$out")"
  size="$(identify -format '%wx%h' "$file")"
  [ "$size" = "640x480" ] || fail "image$n.png is $size, not the camera's 640x480"
  saturation="$(convert "$file" -colorspace HSL -channel G -separate +channel -format '%[fx:maxima]' info:)"
  [ "$saturation" = "0" ] || fail "image$n.png is not grey (saturation up to $saturation): the overlay was captured"
done
[ "$(ls "$out" | wc -l)" -eq 3 ] || fail "more than three files saved: $(ls "$out")"
echo "saved: $(ls "$out" | tr '\n' ' ')"

# Saved, the captures are safe: Escape ends the program at once.
xdotool windowfocus --sync "$dialog"
xdotool key Escape
program_ended_with 0
