#!/usr/bin/env bash
# The real program on a real desktop: Xvfb, the openbox window manager and the
# trayer XEmbed tray. A minimise hides the window to the tray only while our icon
# is in it; otherwise it is an ordinary minimise. Hidden, it leaves no window on
# screen; the tray menu's exit then ends the process; after a show from the tray
# the window's close ends it; with "hide_on_tray" off a close ends it, and a
# minimise is an ordinary one that the window comes back from. Hidden in the
# tray, the window comes back when the tray goes away and when the program is
# launched again on its profile (that launch ends with status 0), and SIGTERM
# ends the process within two seconds. A click on the status button, then Stop
# in the tray menu while that start is still under way (the helper stand-in holds
# it until the Stop has been clicked): the proxy ends stopped, and the panel and
# the tray say so.
#   tray_and_close_test.sh PROGRAM   (kestro and install_helper.sh beside PROGRAM)
# No -e: each check counts its own failure, and the later ones still run.
set -uo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/desktop_session.sh"

no_tray_icon() { ! tray_icon >/dev/null; }
# The window that the window manager holds iconified.
iconic_window() {
  local w
  for w in $(xdotool search --pid "$quorvix_pid" 2>/dev/null); do
    xprop -id "$w" WM_STATE 2>/dev/null | grep -q "Iconic" && { echo "$w"; return 0; }
  done
  return 1
}

# Pops the tray menu up at the pointer by a left click; menu is its window, or empty when
# none came. On a loaded desktop a click now and then never reaches the embedded icon (1 in
# 15 runs, three desktops at once): as a user would, it clicks again, up to three times,
# after $1 polls $2 seconds apart.
open_tray_menu() {
  local before
  before=$(quorvix_windows)
  menu=""
  for _ in 1 2 3; do
    click_window "$(tray_icon)" 1
    for _ in $(seq "$1"); do
      menu=$(comm -13 <(sort <<<"$before") <(quorvix_windows | sort) | head -n 1)
      [[ -n $menu ]] && return 0
      sleep "$2"
    done
  done
}

# The tray menu's last entry, "exit".
tray_exit() {
  open_tray_menu 50 0.1
  [[ -n $menu ]] || { echo "no tray menu appeared" >&2; return 1; }
  local height
  height=$(xdotool getwindowgeometry --shell "$menu" | sed -n 's/^HEIGHT=//p')
  click_window "$menu" 1 40 $((height - 14))
}

desktop_start --no-tray

echo "-- hide on tray, but a tray that came after the start holds no icon of ours"
quorvix_start "$program"
tray_start
sleep 1 # fixed: a moment in which a late tray must not get an icon of ours
minimise
check "a minimise is an ordinary one: the window manager holds the window" until_true 20 iconic_window
xdotool windowactivate "$(iconic_window)"
check "and the window comes back from it" until_true 20 main_window_shown
wmctrl -i -c "$(main_window)"
check "a close ends the process" quorvix_ended 30

echo "-- hide on tray (the default): minimise, then exit from the tray menu"
quorvix_start "$program"
check "the tray icon is embedded in the tray" until_true 30 icon_embedded
minimise
check "a minimise leaves no window on screen" until_true 20 no_window_shown
check "the process keeps running behind the tray icon" quorvix_running
tray_exit
check "the tray menu's exit ends the process" quorvix_ended 30

echo "-- hide on tray: minimise, show from the tray, close the window"
quorvix_start "$program"
until_true 30 icon_embedded
minimise
until_true 20 no_window_shown
click_window "$(tray_icon)" 3
check "a right click on the tray icon shows the window again" until_true 20 main_window_shown
wmctrl -i -c "$(main_window)"
check "then the window's close ends the process" quorvix_ended 30

echo "-- hidden in the tray, the tray goes away"
quorvix_start "$program"
check "the window hides in the tray" hide_to_tray
tray_stop
check "the window comes back when the tray goes away" until_true 20 main_window_shown
wmctrl -i -c "$(main_window)"
check "then the window's close ends the process" quorvix_ended 30
tray_start

echo "-- hidden in the tray, a second launch on the same profile"
quorvix_start "$program"
check "the window hides in the tray" hide_to_tray
check "a second launch ends with status 0" quorvix_launch_again "$program"
check "and the hidden window is shown" until_true 20 main_window_shown
wmctrl -i -c "$(main_window)"
check "then the window's close ends the process" quorvix_ended 30

echo "-- hidden in the tray, SIGTERM"
quorvix_start "$program"
check "the window hides in the tray" hide_to_tray
kill -TERM "$quorvix_pid"
check "SIGTERM ends the process within 2 s" quorvix_ended 2

echo "-- hide on tray off: an ordinary minimise, then close"
quorvix_start "$program" '"hide_on_tray": false'
sleep 2 # a fixed quiet window: a tray icon would come up in it
check "no tray icon without hide on tray" no_tray_icon
minimise
check "a minimise leaves no window on screen" until_true 20 no_window_shown
check "the window manager holds it iconified" until_true 20 iconic_window
xdotool windowactivate "$(iconic_window)"
check "the window comes back from an ordinary minimise" until_true 20 main_window_shown
wmctrl -i -c "$(main_window)"
check "a close ends the process" quorvix_ended 30

echo "-- a click on the status button, then Stop in the tray menu while that start is under way"
# The stand-in holds its start before its lock while the gate file is there, so the
# Stop comes during the start however long the desktop takes to show the menu.
gate=$desktop_dir/start_gate
export KESTRO_START_GATE=$gate
touch "$gate"
quorvix_start "$program" '"zorvserver": "3"'
sh "$(dirname "$program")/install_helper.sh" "$quorvix_profile/root" >/dev/null \
  || desktop_fail "the helper stand-in did not install"
socks=$(sed -n 's/.*"socksPort": *\([0-9]*\).*/\1/p' "$quorvix_profile/config/Quorvix/preferences.json")
listening() { ss -Htln "sport = :$socks" | grep -q .; }
not_listening() { ! listening; }
service_running() {
  local pid
  pid=$(tr -d '[:space:]' <"$quorvix_profile/root/tmp/kestro_service.lock" 2>/dev/null)
  [[ -n $pid ]] && [[ $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) == */kestro\ service* ]]
}
no_service() { ! service_running; }
shown_state() { grep -o 'shows ProxyConnectionState[.a-z]*' "$desktop_dir/quorvix.log" | tail -n 1; }
panel_shows_disconnected() { [[ $(shown_state) == *.disconnected ]]; }
# The service the gate holds: its pid, and whether it has ended.
held_service() { tr -d '[:space:]' <"$gate.held" 2>/dev/null; }
service_held() { [[ -n $(held_service) && ! -e $gate.passed ]]; }
held_service_ended() {
  local pid
  pid=$(held_service)
  [[ -n $pid ]] && [[ $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) != */kestro\ service* ]]
}
# The look the panel shows, and where: "X Y blue|red" (the button's middle disc).
status_button() {
  local x y width height
  eval "$(xdotool getwindowgeometry --shell "$(main_window)" | grep -E '^(X|Y|WIDTH|HEIGHT)=' | tr 'A-Z' 'a-z')"
  cp "$(screen_file)" "$desktop_dir/screen.xwd" && python3 "$here/status_button.py" "$desktop_dir/screen.xwd" "$x" "$y" "$width" "$height"
}
# The panel has built its button once it has probed the SOCKS port.
until_true 60 grep -q "Port $socks check" "$desktop_dir/quorvix.log" || desktop_fail "the panel never probed its port"
until_true 60 icon_embedded || desktop_fail "no tray icon"
xdotool windowactivate --sync "$(main_window)"
until_true 30 status_button >/dev/null
read -r button_x button_y look < <(status_button) || desktop_fail "no status button on the screen"
check "the panel shows the disconnected look before the click" test "$look" = primary
clicked=$(date +%s%N)
xdotool mousemove --sync "$button_x" "$button_y" click 1
check "the click starts a connect" until_true 30 grep -q "shows ProxyConnectionState.connecting" "$desktop_dir/quorvix.log"
check "the start reaches the helper, which the gate holds before its lock" until_true 60 service_held
# The tray menu (show, a line, the proxy's toggle, a line, exit): its toggle is halfway down.
open_tray_menu 50 0.1
[[ -n $menu ]] || desktop_fail "no tray menu appeared"
eval "$(xdotool getwindowgeometry --shell "$menu" | sed -n 's/^HEIGHT=/menu_height=/p')"
click_window "$menu" 1 40 $((menu_height / 2))
echo "     the tray's Stop came $((($(date +%s%N) - clicked) / 1000000)) ms after the click"
check "the Stop reaches the owner while the start is under way" \
  until_true 30 grep -q "quorvix.proxy: connecting -> disconnecting" "$desktop_dir/quorvix.log"
check "and the start was still held then: not connected, the port not open" \
  bash -c "! grep -q 'shows ProxyConnectionState\.connected\$' '$desktop_dir/quorvix.log' && ! ss -Htln 'sport = :$socks' | grep -q ."
rm -f "$gate"
check "the held start's service ends: no start outlives the Stop" until_true 60 held_service_ended
check "the proxy ends stopped: nothing listens on the SOCKS port" not_listening
check "and no service of the helper runs" no_service
check "the panel says disconnected" until_true 30 panel_shows_disconnected
shows_disconnected_look() {
  local look
  read -r _ _ look < <(status_button)
  [[ ${look:-none} == primary ]]
}
check "and shows the disconnected look" until_true 30 shows_disconnected_look
wmctrl -i -c "$(main_window)"
check "a close ends the process" quorvix_ended 30
unset KESTRO_START_GATE

desktop_passed
