#!/usr/bin/env bash
# Save Board as a person uses it, in the real program on a virtual display
# with real input: a grid and a cell size typed into the fields, "Save
# Board...", a name typed into the real file chooser without its extension,
# the message box read and closed. The PDF is then printed the way a printer
# at 300 dpi would (pdftoppm) and the board measured in it: found by the
# program's detector, squares of the typed size within 1 %, an A4 page.
# Usage: save_board.sh <orvelle> <measure-board> <screenshot folder>
set -u
program="$1"
measure_board="$2"
shot_dir="$3"
source "$(dirname "$0")/xsession.sh"
require_tools Xvfb xdotool import xclip pdftoppm

rows=7 cols=6 cell=24  # 192 x 228 mm with margin and caption: A4 upright
start_xvfb
start_program "$program"

set_field 45 43 "$rows"
set_field 45 59 "$cols"
set_field 45 75 "$cell"
click_control 122 339 50 14  # Save Board...
chooser="$(wait_for 30 xdotool search --onlyvisible --name '^Save Board$')" || fail "no file chooser 'Save Board'"
mkdir -p "$scratch/printed"
xdotool windowfocus --sync "$chooser"
xdotool key ctrl+a  # the proposed name, board-7x6-24mm.pdf, goes
xdotool type --delay 20 "$scratch/printed/my board"
sleep 0.3
screenshot "$shot_dir/orvelle-save-board-chooser.png"
xdotool key Return

pdf="$scratch/printed/my board.pdf"  # the extension the name was typed without
said="$(message_box_text "Save Board said nothing" "$shot_dir/orvelle-save-board.png")"
echo "message: $said"
for part in "The board is saved to $pdf" "Page: A4 portrait (210 x 297 mm)." "Print it at 100 %"; do
  case "$said" in *"$part"*) ;; *) fail "the message does not say '$part'" ;; esac
done
[ -s "$pdf" ] || fail "no PDF at '$pdf': $(ls -la "$scratch/printed")"

pdftoppm -r 300 -png -singlefile "$pdf" "$scratch/printed/raster" || fail "pdftoppm could not read the PDF"
"$measure_board" "$scratch/printed/raster.png" "$rows" "$cols" "$cell" 300 210 297 ||
  fail "the printed board does not measure $cell mm squares on A4"

# Nothing was captured or calibrated: Escape ends the program at once.
xdotool windowfocus --sync "$dialog"
xdotool key Escape
program_ended_with 0
