#!/usr/bin/env bash
# The real program on a real desktop (Xvfb, openbox, trayer), driven only from
# the keyboard: Tab walks the window's focus chain to the status button, Space
# connects (the helper stand-in then listens on the SOCKS port) and Space again
# disconnects (the port closes). In the Settings dialog opened with Space, Tab
# keeps walking inside it, so Escape closes it and the focus is back on its
# opener: from there the status button is again two stops on.
#   keyboard_test.sh PROGRAM   (kestro and install_helper.sh beside PROGRAM)
# No -e: each check counts its own failure, and the later ones still run.
set -uo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/desktop_session.sh"

# The status button's stop in the start page's focus chain, counted from the window's first.
status_button_stop=7
# The Settings button's stop, two before it.
settings_button_stop=5

preference() { sed -n "s/.*\"$1\": *\([0-9]*\).*/\1/p" "$quorvix_profile/config/Quorvix/preferences.json"; }
listening() { ss -Htln "sport = :$1" | grep -q .; }
not_listening() { ! listening "$1"; }
keys() { xdotool key --delay 50 "$@"; }
# tabs N [shift+Tab]: N presses of Tab, or of the key given.
tabs() { keys $(printf "${2:-Tab} %.0s" $(seq "$1")); }
# Space until the port closes: the button takes no press while it still connects
# (about a second after the port listens), so a press then goes unanswered.
space_until_closed() {
  local port=$1
  listening "$port" || return 1
  for _ in $(seq 10); do
    keys space
    until_true 3 not_listening "$port" && return 0
  done
  return 1
}

# The helper a start leaves running would hold its ports: end it by its own pid.
helper_stop() {
  local lock=$quorvix_profile/root/tmp/kestro_service.lock pid
  pid=$(tr -d '[:space:]' <"$lock" 2>/dev/null)
  [[ -n $pid && $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) == */kestro* ]] || return 0
  kill "$pid" 2>/dev/null
  until_true 5 bash -c "! kill -0 $pid 2>/dev/null"
}

desktop_start
trap 'helper_stop; desktop_stop' EXIT

echo "-- Tab to the status button, Space connects and Space disconnects"
quorvix_start "$program" '"zorvserver": "3"'
sh "$(dirname "$program")/install_helper.sh" "$quorvix_profile/root" >/dev/null \
  || desktop_fail "the helper stand-in did not install"
socks=$(preference socksPort)
# The panel has built its button once it has probed the SOCKS port; keys before that walk a shorter chain.
until_true 30 grep -q "Port $socks check" "$desktop_dir/quorvix.log" || desktop_fail "the panel never probed its port"
xdotool windowactivate --sync "$(main_window)"
tabs "$status_button_stop"
keys space
check "Space on the status button connects: the helper listens on the SOCKS port" until_true 20 listening "$socks"
check "Space again, once connected, disconnects: the SOCKS port closes" space_until_closed "$socks"

echo "-- in the Settings dialog Tab stays inside, Escape closes it and gives the focus back"
tabs $((status_button_stop - settings_button_stop)) shift+Tab
keys space
# Far more stops than the dialog and the window hold, so a walk that got out would end elsewhere.
tabs 41
keys Escape
tabs $((status_button_stop - settings_button_stop))
keys space
check "after Escape, two stops on from the Settings button, Space connects" until_true 20 listening "$socks"
check "and Space disconnects again" space_until_closed "$socks"

wmctrl -i -c "$(main_window)"
check "a close ends the process" quorvix_ended 30
helper_stop

desktop_passed
