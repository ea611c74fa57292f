#!/usr/bin/env bash
# The real program on a desktop of its own (Xvfb, openbox, trayer): the window,
# hidden to the tray and shown again five times over, from the tray icon and by
# a second launch, comes back each time where it was, its frame at the same place
# and size as before the first hide (the window manager's frame, title bar and
# all, as xwininfo reads it).
#   window_place_test.sh PROGRAM
# No -e: each check counts its own failure, and the later ones still run.
set -uo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/desktop_session.sh"

# The frame's top left corner and size on the screen: "X Y WIDTH HEIGHT".
frame() {
  local w=$1 x y width height
  eval "$(xwininfo -id "$w" 2>/dev/null | sed -n \
    -e 's/^ *Absolute upper-left X: *\(-*[0-9]*\)/x=\1/p' -e 's/^ *Absolute upper-left Y: *\(-*[0-9]*\)/y=\1/p' \
    -e 's/^ *Width: *\([0-9]*\)/width=\1/p' -e 's/^ *Height: *\([0-9]*\)/height=\1/p')"
  local left top right bottom
  read -r left right top bottom < <(xprop -id "$w" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1 \2 \3 \4/p')
  echo "$((x - ${left:-0})) $((y - ${top:-0})) $((width + ${left:-0} + ${right:-0})) $((height + ${top:-0} + ${bottom:-0}))"
}
# The frame, once the window manager has framed the window and it holds still.
settled_frame() {
  local w before now
  until_true 20 main_window_shown || return 1
  w=$(main_window)
  before=$(frame "$w")
  for _ in $(seq 50); do
    sleep 0.1
    now=$(frame "$w")
    [[ $now == "$before" ]] && { echo "$now"; return 0; }
    before=$now
  done
  echo "$now"
}
same_frame() {
  [[ $1 == "$2" ]] || { echo "the frame was $1, now $2" >&2; return 1; }
}

desktop_start

echo "-- hidden to the tray and shown again, five times: the frame stays where it was"
quorvix_start "$program"
first=$(settled_frame)
[[ -n $first ]] || desktop_fail "no frame to start from"
echo "frame before: $first"
for round in 1 2 3 4 5; do
  check "round $round: the window hides in the tray" hide_to_tray
  if ((round % 2)); then
    click_window "$(tray_icon)" 3
  else
    check "round $round: a second launch ends with status 0" quorvix_launch_again "$program"
  fi
  now=$(settled_frame)
  echo "frame after round $round: $now"
  check "round $round: shown at the same place and size" same_frame "$first" "$now"
done
wmctrl -i -c "$(main_window)"
check "then the window's close ends the process" quorvix_ended 30

desktop_passed
