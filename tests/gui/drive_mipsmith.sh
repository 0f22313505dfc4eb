#!/usr/bin/env bash
# Drives the real mipsmith on a private virtual X display (Xvfb) as a user
# would: Add File for each image file through the open-file dialog, Convert,
# then Exit. Saves screenshots of the open-file dialog with the first choice
# typed, of the main window with its list and of the progress dialog during
# the run, when a folder for them is given.
# With --at-once, one Add File chooses every file, their names typed in
# quotes ("a.pcx" "b.png") in the dialog's name field; the files must share
# one folder, where mipsmith is started (so the dialog opens there).
# With --notes, the run must end with the box of its notes ("Notes"),
# which is pictured and closed with Enter before Exit; without it, no such
# box may show.
#
#   drive_mipsmith.sh [--at-once] [--notes] MIPSMITH SHOT_DIR|- IMAGE_FILE...
#
# Exits with mipsmith's own exit code; 77 when Xvfb or xdotool is missing;
# 3 when a window did not appear or go away as expected.
#
# Each step waits for what it needs to see (a window shown, closed or
# focused, the outputs of the run written, the program ended), never for a
# length of time, and no key is pressed twice in the hope that one press
# takes: on a busy machine every step may take long, and only the limit
# for giving up (LIMIT seconds for each wait) grows. Screenshots are taken
# with mipsmith stopped (SIGSTOP), so the window pictured cannot close or
# change while its picture is taken; a picture whose moment has passed (a
# run over before the driver saw its dialog) is left out with a note on
# standard error, and never decides the result.
set -uo pipefail

LIMIT=${DRIVE_MIPSMITH_LIMIT:-120}

at_once=
notes=
while [ $# -gt 0 ]; do
  case $1 in
    --at-once) at_once=1 ;;
    --notes) notes=1 ;;
    *) break ;;
  esac
  shift
done
mipsmith=$1
shots=$2
shift 2

for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed" >&2
    exit 77
  fi
done

scratch=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill -CONT "$app_pid" 2>/dev/null && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "drive_mipsmith: $*" >&2
  exit 3
}

# Polls `condition` (a command) until it holds; false after LIMIT seconds.
wait_for() {  # condition...
  local deadline=$((SECONDS + LIMIT))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# A free display: Xvfb picks the number and writes it to fd 3 once it
# accepts clients; reading it through a pipe waits for exactly that.
mkfifo "$scratch/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
display=
read -r -t "$LIMIT" display <"$scratch/display"
[ -n "$display" ] || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb
mkdir -m 700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime"

# The id of the visible window whose title matches, if there is one.
visible_window() {  # title-regex
  xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1
}
shown() { [ -n "$(visible_window "$1")" ]; }
gone() { ! shown "$1"; }
# Waits for a visible window whose title matches, and prints its id.
wait_window() {  # title-regex
  wait_for shown "$1" && visible_window "$1"
}
wait_gone() {  # title-regex
  wait_for gone "$1"
}

# Gives `window` the keyboard and returns once the server says it has it;
# keys and clicks sent afterwards reach the program in the order sent.
focus() {  # window
  xdotool windowfocus --sync "$1" 2>/dev/null
}

# The M8 file that mipsmith writes for an image's path: the name cut at its
# first '.'.
m8_of() {  # image-path
  local name
  name=$(basename "$1")
  echo "$(dirname "$1")/${name%%.*}.m8"
}
outputs_written() {
  local file
  for file in "${image_files[@]}"; do
    [ -e "$(m8_of "$file")" ] || return 1
  done
}

# A picture of `window` with mipsmith stopped, so that the window stays as
# it is until the picture is taken; no picture if it has closed already.
screenshot() {  # window title-regex file what
  kill -STOP "$app_pid"
  if [ "$(visible_window "$2")" = "$1" ]; then
    import -window "$1" "$3" 2>/dev/null || echo "drive_mipsmith: no screenshot of $4" >&2
  else
    echo "drive_mipsmith: $4 closed before its screenshot" >&2
  fi
  kill -CONT "$app_pid"
}

# The same, of a window that a closed one has just uncovered: the server
# shows what lay on top until the program draws itself again, so pictures
# are taken until two in a row show the same pixels.
screenshot_redrawn() {  # window title-regex file what
  local tries
  screenshot "$@"
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    [ -f "$3" ] || return
    cp "$3" "$scratch/before.png"
    screenshot "$@"
    [ "$(compare -metric AE "$3" "$scratch/before.png" null: 2>&1)" = 0 ] && return
  done
}

image_files=("$@")
start_folder=.
[ -n "$at_once" ] && start_folder=$(dirname "$1")
(cd "$start_folder" && exec "$mipsmith") &
app_pid=$!
main=$(wait_window '^Mipsmith Converter$') || fail "the main window did not appear"

# The list fills the top left of the window: clicking it gives it the focus.
# Tab order from there: Add File, Exit, Clear, Convert.
click_list() {  # then these keys
  focus "$main" || fail "the main window did not take the keyboard"
  xdotool mousemove --window "$main" 40 40 click 1 key "$@"
}

# What each Add File types into the name field: each file's name in quotes,
# which the dialog reads as the names of files (never as the start of a name
# to complete, whose popup would take the Enter that follows).
choices=()
if [ -n "$at_once" ]; then
  names=
  for file in "$@"; do
    [ "$(dirname "$file")" = "$start_folder" ] || fail "--at-once: $file is not in $start_folder"
    names+="\"$(basename "$file")\" "
  done
  choices=("${names% }")
else
  for file in "$@"; do choices+=("\"$file\""); done
fi

for choice in "${choices[@]}"; do
  click_list Tab space
  dialog=$(wait_window '^Open Image File$') || fail "the open-file dialog did not appear"
  focus "$dialog" || fail "the open-file dialog did not take the keyboard"
  xdotool type --delay 10 "$choice"
  if [ "$choice" = "${choices[0]}" ] && [ "$shots" != - ]; then
    screenshot "$dialog" '^Open Image File$' "$shots/mipsmith-open.png" "the open-file dialog"
  fi
  xdotool key Return
  wait_gone '^Open Image File$' || fail "the open-file dialog did not take $choice"
done
if [ "$shots" != - ]; then
  screenshot_redrawn "$main" '^Mipsmith Converter$' "$shots/mipsmith-main.png" "the main window"
fi

# Enter on the list starts Convert; a run can be over before the driver
# looks. The progress dialog is pictured as soon as it is seen, and again,
# if the run goes on, once its title names the file being converted (from
# the first tick on, when the dialog shows that path).
click_list Return
wait_for eval 'shown "^Converting" || outputs_written' ||
  fail "the progress dialog did not appear and the outputs were not written"
progress=$(visible_window '^Converting')
if [ -n "$progress" ] && [ "$shots" != - ]; then
  screenshot "$progress" '^Converting' "$shots/mipsmith-progress.png" "the progress dialog"
  if ! shown '^Converting .' && wait_for eval 'shown "^Converting ." || gone "^Converting"' &&
    shown '^Converting .'; then
    screenshot "$progress" '^Converting' "$shots/mipsmith-progress.png" "the progress dialog"
  fi
fi
wait_gone '^Converting' || fail "the progress dialog did not close"

# The notes box follows the progress dialog at once, over the main window.
if [ -n "$notes" ]; then
  box=$(wait_window '^Notes$') || fail "the run ended without its notes box"
  [ "$shots" != - ] && screenshot "$box" '^Notes$' "$shots/mipsmith-notes.png" "the notes box"
  focus "$box" || fail "the notes box did not take the keyboard"
  xdotool key Return
  wait_gone '^Notes$' || fail "the notes box did not close with Enter"
elif shown '^Notes$'; then
  fail "a notes box showed after a run without notes"
fi

click_list Tab Tab space  # Exit
wait_for eval '! kill -0 "$app_pid" 2>/dev/null' || fail "mipsmith did not end after Exit"
wait "$app_pid"
code=$?
app_pid=
exit "$code"
