#!/usr/bin/env bash
# Drives the real mipsmith on a private virtual X display (Xvfb) as a user
# would: Add File for each PCX file through the open-file dialog, Convert,
# then Exit. Saves screenshots of the main window with its list and of the
# progress dialog during the run, when a folder for them is given.
# With --at-once, one Add File chooses every file, their names typed in
# quotes ("a.pcx" "b.pcx") in the dialog's name field; the files must share
# one folder, where mipsmith is started (so the dialog opens there), and a
# screenshot of the dialog with the names typed is saved too.
#
#   drive_mipsmith.sh [--at-once] MIPSMITH SHOT_DIR|- PCX_FILE...
#
# Exits with mipsmith's own exit code; 77 when Xvfb or xdotool is missing;
# 3 when a window did not appear or go away as expected.
set -uo pipefail

at_once=
if [ "${1:-}" = --at-once ]; then
  at_once=1
  shift
fi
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
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "drive_mipsmith: $*" >&2
  exit 3
}

# A free display: Xvfb picks the number and writes it to fd 3 when ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
[ -s "$scratch/display" ] || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
export DISPLAY=":$(head -n1 "$scratch/display")"
export QT_QPA_PLATFORM=xcb
mkdir -m 700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime"

# Waits for a visible window whose title matches, and prints its id.
wait_window() {  # title-regex [seconds]
  local id
  for _ in $(seq $(( ${2:-10} * 20 ))); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.05
  done
  return 1
}
wait_gone() {  # title-regex seconds
  for _ in $(seq $(( $2 * 20 ))); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.05
  done
  return 1
}

start_folder=.
[ -n "$at_once" ] && start_folder=$(dirname "$1")
(cd "$start_folder" && exec "$mipsmith") &
app_pid=$!
main=$(wait_window '^Mipsmith Converter$') || fail "the main window did not appear"

# The list fills the top left of the window: clicking it gives it the focus.
# Tab order from there: Add File, Exit, Clear, Convert.
focus_list() {
  xdotool mousemove --window "$main" 40 40 click 1
  sleep 0.2
}

# What each Add File types into the name field.
choices=("$@")
if [ -n "$at_once" ]; then
  names=
  for file in "$@"; do
    [ "$(dirname "$file")" = "$start_folder" ] || fail "--at-once: $file is not in $start_folder"
    names+="\"$(basename "$file")\" "
  done
  choices=("${names% }")
fi

for choice in "${choices[@]}"; do
  # A click that lands while the window is still settling can be lost, so
  # Add File is pressed again if its dialog does not show.
  dialog=
  for _ in 1 2 3; do
    focus_list
    xdotool key Tab space
    dialog=$(wait_window '^Open PCX File$' 5) && break
  done
  [ -n "$dialog" ] || fail "the open-file dialog did not appear"
  xdotool windowfocus --sync "$dialog" 2>/dev/null
  sleep 0.2
  xdotool type --delay 10 "$choice"
  sleep 0.3
  if [ -n "$at_once" ] && [ "$shots" != - ]; then
    timeout 10 import -window "$dialog" "$shots/mipsmith-open.png" || fail "no screenshot of the open-file dialog"
  fi
  xdotool key Return
  # A completion popup may take the first Enter.
  if ! wait_gone '^Open PCX File$' 2; then
    xdotool key Return
    wait_gone '^Open PCX File$' 5 || fail "the open-file dialog did not take $choice"
  fi
done
sleep 0.3
if [ "$shots" != - ]; then
  timeout 10 import -window "$main" "$shots/mipsmith-main.png" || fail "no screenshot of the main window"
fi

# Enter on the list starts Convert.
focus_list
xdotool key Return
progress=$(wait_window '^Converting') || fail "the progress dialog did not appear"
if [ "$shots" != - ]; then
  sleep 0.7  # past the first tick: the first path is shown
  # import waits for ever on a window that closes under it; the run goes on.
  timeout 10 import -window "$progress" "$shots/mipsmith-progress.png" 2>/dev/null ||
    echo "drive_mipsmith: the progress dialog closed before its screenshot" >&2
fi
wait_gone '^Converting' $(( $# + 10 )) || fail "the progress dialog did not close"

focus_list
xdotool key Tab Tab space  # Exit
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "mipsmith did not end after Exit"
wait "$app_pid"
code=$?
app_pid=
exit "$code"
