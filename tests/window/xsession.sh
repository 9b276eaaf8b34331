# Shared by the real-window tests: a virtual X display of their own, the real
# program started on it, clicks placed by the dialog's own layout, and
# everything they started stopped by process id at the end. Sourced, not run.

started_pids=()
scratch="$(mktemp -d)"

stop_started() {
  local pid
  for pid in "${started_pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${started_pids[@]}"; do
    wait "$pid" 2>/dev/null
  done
  rm -rf "$scratch"
}
trap stop_started EXIT

fail() {
  echo "FAILED: $*"
  exit 1
}

require_tools() {  # require_tools <tool...>: 77 (skipped) when one is missing
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "SKIPPED: $tool is not installed (./test.sh installs it)"
      exit 77
    fi
  done
}

wait_for() {  # wait_for <seconds> <command...>: retries until it prints something
  local deadline=$((SECONDS + $1)); shift
  local out=""
  while [ $SECONDS -le $deadline ]; do
    out="$("$@" 2>/dev/null | head -n 1)"
    [ -n "$out" ] && { echo "$out"; return 0; }
    sleep 0.1
  done
  return 1
}

wait_until() {  # wait_until <seconds> <command...>: retries until it succeeds
  local deadline=$((SECONDS + $1)); shift
  while [ $SECONDS -le $deadline ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

start_xvfb() {  # start_xvfb [WxHxDEPTH]: a display of its own; DISPLAY is set for everything after it
  # Xvfb takes a free display number itself and writes it out once it
  # listens, so that window tests can run side by side: a number picked by
  # looking for lock files could be taken by another test before its server
  # takes it.
  local display=""
  Xvfb -displayfd 3 -screen 0 "${1:-1280x800x24}" -nolisten tcp 3>"$scratch/xvfb-display" >/dev/null 2>&1 &
  started_pids+=($!)
  display="$(wait_for 20 cat "$scratch/xvfb-display")" || fail "Xvfb did not start"
  export DISPLAY=":$display"
  unset QT_QPA_PLATFORM XDG_CURRENT_DESKTOP
  wait_for 10 xdotool getdisplaygeometry >/dev/null || fail "Xvfb does not answer on $DISPLAY"
  # Under the address checker: the X keyboard library reads its length-bounded
  # names with strndup, which strict string checking wrongly reports as reading
  # past them. Later options win, so this turns off only that check.
  if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
  fi
}

start_program() {  # start_program <program> [args...]: in a folder of its own, so no settings file of the user's is read
  mkdir -p "$scratch/run"
  (cd "$scratch/run" && exec "$@") > "$scratch/program.log" 2>&1 &
  app=$!
  started_pids+=("$app")
  dialog="$(wait_for 60 xdotool search --onlyvisible --name '^Orvelle$')" || fail "no window 'Orvelle'"
  # The dialog is 179 x 392 dialog units (the layout's 294, the status row,
  # the warnings, the guided-capture row, the calibration options and the lens
  # row); its size in pixels gives the units of the font it chose.
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  unit_x="$(awk -v w="$WIDTH" 'BEGIN { print w / 179 }')"
  unit_y="$(awk -v h="$HEIGHT" 'BEGIN { print h / 392 }')"
}

click_control() {  # click_control <x> <y> <width> <height>: the centre of a dialog rectangle, in dialog units
  local px py
  px="$(awk -v x="$1" -v w="$3" -v u="$unit_x" 'BEGIN { printf "%d", (x + w / 2) * u + 0.5 }')"
  py="$(awk -v y="$2" -v h="$4" -v u="$unit_y" 'BEGIN { printf "%d", (y + h / 2) * u + 0.5 }')"
  xdotool mousemove --window "$dialog" "$px" "$py" click 1
}

image_window() {  # the visible display window "image", waiting up to <seconds>
  wait_for "${1:-30}" xdotool search --onlyvisible --name '^image$'
}

# Opens the Results window with the dialog's button and puts it at the top
# left of the screen, with "image" (window id $1) beside it rather than under
# it, so that what changes in "image" is read unobscured. Sets results,
# results_w, results_h and the window's dialog units r_unit_x, r_unit_y
# (from the caller's results_width_du and results_height_du).
open_results_beside() {
  click_control 132 290 40 14  # Results...
  results="$(wait_for 30 xdotool search --onlyvisible --name '^Results$')" || fail "no window 'Results'"
  xdotool windowmove --sync "$results" 0 0
  eval "$(xdotool getwindowgeometry --shell "$results")"
  results_w=$WIDTH
  results_h=$HEIGHT
  xdotool windowmove --sync "$1" $((results_w + 10)) 0
  r_unit_x="$(awk -v w="$results_w" -v d="$results_width_du" 'BEGIN { print w / d }')"
  r_unit_y="$(awk -v h="$results_h" -v d="$results_height_du" 'BEGIN { print h / d }')"
}

no_image_window() {
  [ -z "$(xdotool search --onlyvisible --name '^image$' 2>/dev/null)" ]
}

# Windows titled "Orvelle" other than the dialog: the message boxes.
message_box() {
  xdotool search --onlyvisible --name '^Orvelle$' 2>/dev/null | grep -vx "$dialog" | head -n 1
}

copied_after_keys() {  # copied_after_keys <keys...>: what the clipboard holds once the program has taken the keys
  # A busy program (a fit, the address checker) may take the keys seconds
  # late: a mark is put on the clipboard first and the copy is awaited until
  # it replaces the mark. A text replaced between the selection and the copy
  # (a status row counting pictures) copies nothing: the keys are sent up to
  # three times. Nothing copied at all (an empty control) gives "".
  local mark="nothing copied $$ $RANDOM" text _ attempt
  printf '%s' "$mark" | xclip -i -selection clipboard >/dev/null 2>&1
  for _ in $(seq 1 50); do
    [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$mark" ] && break
    sleep 0.1
  done
  for attempt in 1 2 3; do
    xdotool key "$@"
    for _ in $(seq 1 15); do
      text="$(xclip -o -selection clipboard 2>/dev/null)"
      [ "$text" != "$mark" ] && { printf '%s\n' "$text"; return 0; }
      sleep 0.1
    done
  done
}

copy_text_at() {  # copy_text_at <x> <y> <width> <height>: a control's text, as a person copies it
  click_control "$@"
  copied_after_keys ctrl+a ctrl+c
}

result_text() {  # what the result box shows
  copy_text_at 7 159 80 89
}

start_with_boards() {  # start_with_boards <render-boards> <render-boards arguments after the folder...>:
  # rendered chessboard pictures in $boards, then the display and the program
  boards="$scratch/boards"
  mkdir -p "$boards"
  "$1" "$boards" "${@:2}" || fail "cannot render the boards"
  start_xvfb
  start_program "$program"
}

status_text() {  # the status row's text
  copy_text_at 45 293 85 8
}

wait_status() {  # wait_status <seconds> <pattern>: until the status row matches the glob; prints what it last said
  local deadline=$((SECONDS + $1)) status
  while :; do
    status="$(status_text)"
    # shellcheck disable=SC2254  # the pattern is a glob on purpose
    case "$status" in $2) printf '%s\n' "$status"; return 0 ;; esac
    [ $SECONDS -lt "$deadline" ] || { printf '%s\n' "$status"; return 1; }
    sleep 0.2
  done
}

set_field() {  # set_field <x> <y> <text>: select an edit box's text and type over it
  click_control "$1" "$2" 24 14
  xdotool key ctrl+a
  xdotool type --delay 20 "$3"
}

choose_load_folder() {  # choose_load_folder <folder>: Load Images, the folder typed into the real chooser
  local chooser
  click_control 7 24 80 14  # Load Images...
  chooser="$(wait_for 30 xdotool search --onlyvisible --name '불러올 이미지 폴더 선택')" || fail "no folder chooser"
  type_into_focus "$chooser" "$1"
  sleep 0.3
  xdotool key Return
}

load_folder() {  # load_folder <folder> <pictures>: Load Images through the real folder chooser
  choose_load_folder "$1"
  wait_loaded "$2"
}

wait_loaded() {  # wait_loaded <pictures>: the status row says the folder is loaded
  local _
  for _ in $(seq 1 150); do
    [ "$(status_text)" = "Loaded $1 of $1" ] && return 0
    sleep 0.2
  done
  fail "loading did not finish: '$(status_text)'"
}

start_fov_until_converged() {  # Calibrate (FOV), clicked until it runs, then waits for "Converged at step"
  local _ started=""
  # The button comes back once the command before it has ended: clicked
  # until the status row shows the FOV run.
  for _ in $(seq 1 40); do
    click_control 7 141 80 14  # Calibrate (FOV)
    sleep 0.5
    case "$(status_text)" in "FOV "*|"Converged at step "*) started=1; break ;; esac
  done
  [ -n "$started" ] || fail "Calibrate (FOV) did not start: '$(status_text)'"
  for _ in $(seq 1 120); do
    case "$(status_text)" in "Converged at step "*) return 0 ;; esac
    sleep 0.5
  done
  fail "the FOV estimate did not converge: '$(status_text)'"
}

expect_message_box() {  # expect_message_box <what failed> <screenshot file>: a box appears, Enter closes it
  local box
  box="$(wait_for 30 message_box)" || fail "no message box: $1"
  screenshot "$2"
  xdotool windowfocus --sync "$box"
  xdotool key Return
  wait_until 30 bash -c "[ -z \"\$(xdotool search --onlyvisible --name '^Orvelle\$' | grep -vx $dialog)\" ]" ||
    fail "the message box did not close"
}

box_copy() {  # a message box's text, copied with Ctrl+C: asked again while a busy program has not copied it yet
  local text="" _
  for _ in $(seq 1 8); do
    text="$(copied_after_keys ctrl+c)"
    [ -n "$text" ] && break
  done
  printf '%s\n' "$text"
}

message_box_text() {  # message_box_text <what failed> <screenshot file>: a box's text, copied with Ctrl+C; Enter closes it
  local box
  box="$(wait_for 30 message_box)" || fail "no message box: $1"
  screenshot "$2" >&2
  xdotool windowfocus --sync "$box"
  box_copy
  xdotool key Return
  wait_until 30 bash -c "[ -z \"\$(xdotool search --onlyvisible --name '^Orvelle\$' | grep -vx $dialog)\" ]" ||
    fail "the message box did not close"
}

lens_calibrate() {  # lens_calibrate <method> <its last line's name>: typed into the lens row's open list, then Calibrate
  local _
  xdotool windowfocus --sync "$dialog"
  click_control 7 371 80 14  # the list opens
  sleep 0.5
  xdotool type --delay 50 "$1"
  xdotool key Return
  sleep 0.3
  # Calibrate is clicked again only while the row still shows something
  # else than the method, and not once it has started. Nothing copied means
  # a fit is changing the row under the keys.
  local started="" status
  click_control 92 371 80 14  # Calibrate
  for _ in $(seq 1 120); do
    status="$(status_text)"
    case "$status" in
      "$1: done") result_text | grep -q "^$2 = " && return 0 ;;
      "$1: "* | "") started=yes ;;
      *) [ -n "$started" ] || click_control 92 371 80 14 ;;  # Calibrate
    esac
    sleep 0.5
  done
  fail "$1 gave no result: '$(status_text)'"
}

warnings_text() {  # what the box below the status row says about the last calibration
  copy_text_at 7 307 165 28
}

type_into_focus() {  # type_into_focus <window> <text>: as a keyboard would
  xdotool windowfocus --sync "$1"
  xdotool type --delay 20 "$2"
}

screenshot() {  # screenshot <file>
  import -window root "$1" && echo "screenshot: $1"
}

program_ended_with() {  # program_ended_with <status>: waits up to 10 s for the end
  local _ status
  for _ in $(seq 1 100); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$app" 2>/dev/null && fail "the program did not end"
  wait "$app"
  status=$?
  echo "exit status: $status"
  [ "$status" -eq "$1" ]
}

question_text() {  # the text of the question about unsaved work, copied as a person copies it; the box stays open
  local box
  box="$(wait_for 30 message_box)" || return 1
  xdotool windowfocus --sync "$box"
  box_copy
}

answer_question() {  # answer_question <part of its text> <key>: the question about unsaved work names it; key answers
  local text
  text="$(question_text)" || fail "no question before unsaved work was thrown away"
  case "$text" in *"$1"*) ;; *) fail "the question does not say '$1': '$text'" ;; esac
  xdotool key "$2"
  wait_until 30 bash -c "[ -z \"\$(xdotool search --onlyvisible --name '^Orvelle\$' | grep -vx $dialog)\" ]" ||
    fail "the question did not close"
}

detect_then_zhang() {  # detect_then_zhang <rows> <cols>: the grid typed, Detect Corners, then Calibrate (Zhang)
  local _
  set_field 45 43 "$1"
  set_field 45 59 "$2"
  click_control 7 107 80 14  # Detect Corners
  # Calibrate (Zhang) is grey until detection has ticked two pictures: clicked
  # until the result box shows a result.
  for _ in $(seq 1 120); do
    click_control 7 124 80 14  # Calibrate (Zhang)
    sleep 0.5
    result_text | grep -q '^fx = ' && return 0
  done
  fail "Calibrate (Zhang) gave no result"
}

expect_idle() {  # expect_idle <what it means when not> [seconds]: the program's CPU time grows by under a fifth of a core in 2 s
  # With seconds, work that ends by itself may run first: 2-second windows
  # are measured until one is idle, for up to that long.
  local before used hertz deadline=$((SECONDS + ${2:-0}))
  hertz="$(getconf CLK_TCK)"
  while :; do
    before="$(awk '{ print $14 + $15 }' "/proc/$app/stat")"
    sleep 2
    used=$(($(awk '{ print $14 + $15 }' "/proc/$app/stat") - before))
    echo "CPU: $used ticks in 2 s ($hertz a second)"
    [ "$used" -lt $((2 * hertz / 5)) ] && return 0
    [ $SECONDS -lt $deadline ] || fail "$1: $used ticks in 2 s"
  done
}

coloured_pixels() {  # coloured_pixels <picture>: how many pixels are clearly not grey
  # Chroma (the largest channel less the smallest) above a quarter of full
  # scale: camera and rendered frames are grey, so only what the program
  # draws over them gives any.
  convert "$1" -alpha off -colorspace HCL -channel G -separate +channel -threshold 25% \
    -format '%[fx:round(mean * w * h)]' info:
}

auto_capture_ticked() {  # succeeds when the Auto-capture check box shows a tick
  # Its indicator is the square at the control's left edge; ticked, dark
  # pixels of the mark lie inside it, unticked it is one light colour.
  local x y size dark
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  size="$(awk -v u="$unit_y" 'BEGIN { printf "%d", 10 * u }')"
  x="$(awk -v u="$unit_x" -v X="$X" 'BEGIN { printf "%d", X + 67 * u }')"
  y="$(awk -v u="$unit_y" -v Y="$Y" 'BEGIN { printf "%d", Y + 341 * u }')"
  import -window root -crop "${size}x${size}+${x}+${y}" +repage "$scratch/auto-capture.png" 2>/dev/null
  dark="$(convert "$scratch/auto-capture.png" -shave 3x3 -colorspace Gray -threshold 40% -negate \
          -format '%[fx:round(mean * w * h)]' info:)"
  [ "$dark" -gt 3 ]
}

save_images_to() {  # save_images_to <folder> <count> <screenshot file>: Save Images through the real
  # folder chooser; the message must say how many were saved and where.
  mkdir -p "$1"
  click_control 92 254 80 14  # Save Images...
  local chooser said
  chooser="$(wait_for 30 xdotool search --onlyvisible --name '이미지 저장폴더 선택')" || fail "no folder chooser"
  type_into_focus "$chooser" "$1"
  sleep 0.3
  xdotool key Return
  said="$(message_box_text "no message after saving" "$3")"
  case "$said" in *"$2 images are saved!"*"Folder: $1"*) ;; *) fail "the save does not say how many and where: '$said'" ;; esac
}

differs() {  # differs <a> <b>: the two pictures differ in some pixel
  local count
  count="$(compare -metric AE "$1" "$2" null: 2>&1)"
  [ "${count%% *}" != "0" ]
}

image_changes_from() {  # image_changes_from <file> <into file>: waits up to 30 s, then for "image" to settle
  # (the script defines image_pixels <file>: what "image" shows)
  local _
  for _ in $(seq 1 150); do
    sleep 0.2
    image_pixels "$2"
    differs "$1" "$2" && break
  done
  differs "$1" "$2" || return 1
  # Selecting the line may show the plain picture first: what counts is the
  # last picture shown.
  for _ in $(seq 1 20); do
    sleep 0.3
    image_pixels "$scratch/settled.png"
    differs "$2" "$scratch/settled.png" || return 0
    cp "$scratch/settled.png" "$2"
  done
  return 0
}
