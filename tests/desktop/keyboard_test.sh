#!/usr/bin/env bash
# The real program on a real desktop (Xvfb, openbox, trayer), driven only from
# the keyboard: Tab walks the window's focus chain to the status button, Space
# connects (the helper stand-in then listens on the SOCKS port) and Space again
# disconnects (the port closes). In the Settings dialog opened with Space, Tab
# keeps walking inside it, so Escape closes it and the focus is back on its
# opener: from there the status button is again two stops on.
# Then, on the local stack, a whole pass from the keyboard alone: sign in, switch
# the dark mode on, connect, disconnect and sign out; and again with the e-mail
# remembered (the password is all there is to type): sign in, connect, delete two
# application rules with Space (the focus stays in the list), disconnect and sign
# out. Every key shows where the focus went (the window's picture changes with each).
#   keyboard_test.sh PROGRAM   (kestro, install_helper.sh and quorvix-local-backend beside PROGRAM)
# No -e: each check counts its own failure, and the later ones still run.
set -uo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/desktop_session.sh"

# The status button's stop in the start page's focus chain, counted from the window's first.
status_button_stop=7
# The Settings button's stop, two before it.
settings_button_stop=5
# In the Settings dialog, which Settings opens on its app settings page with the
# focus on its first control (the tray switch): the account page's entry five stops back; on
# the account page, its button (sign in or sign out) five stops on from the entry;
# signed in, the focus stays on that button, the app settings entry three back;
# on the app settings page, the dark mode switch five on from the entry.
account_entry_back=5 account_button=5 app_entry_back=3 dark_mode_switch=5
# From the status button, the sidebar's rule editor entry six stops back; in the rule
# editor, the first application's delete button sixteen stops on from that entry, and
# the sidebar's Dashboard entry one more back.
rule_entry_back=6 first_app_delete=16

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
    until_true 10 not_listening "$port" && return 0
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

# Quorvix started with the helper stand-in installed, its window active once the
# panel has built its button (it has probed the SOCKS port; keys before that walk a
# shorter chain); socks is the port.
start_with_helper() {
  quorvix_start "$program" '"zorvserver": "3"'
  sh "$(dirname "$program")/install_helper.sh" "$quorvix_profile/root" >/dev/null \
    || desktop_fail "the helper stand-in did not install"
  socks=$(preference socksPort)
  until_true 30 grep -q "Port $socks check" "$desktop_dir/quorvix.log" || desktop_fail "the panel never probed its port"
  xdotool windowactivate --sync "$(main_window)"
}

desktop_start
trap 'helper_stop; desktop_stop' EXIT

echo "-- Tab to the status button, Space connects and Space disconnects"
start_with_helper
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

echo "-- from the keyboard alone on the local stack: sign in, a setting, connect, disconnect, sign out"
email=demo@quorvix.test password=quorvix-demo
local_stack_start "$program" "$email:$password"
start_with_helper
# A key shows where the focus went when the window's picture changes with it.
unseen=()
picture() { xwd -silent -id "$(main_window)" 2>/dev/null | md5sum; }
changed_from() { [[ $(picture) != "$1" ]]; }
# The picture holds still for a moment: what a key opened has been drawn.
still() {
  local first
  first=$(picture)
  sleep 0.15
  [[ $(picture) == "$first" ]]
}
walk() {
  local key before
  for key in "$@"; do
    before=$(picture)
    keys "$key"
    until_true 10 changed_from "$before" || unseen+=("$key")
  done
}
# settle KEY: the key, then its picture drawn whole (a dialog or a page it opened).
settle() {
  local before
  before=$(picture)
  keys "$1"
  until_true 15 changed_from "$before"
  until_true 15 still
}
# walk_n N KEY: N presses of KEY, each seen.
walk_n() { local i; for ((i = 0; i < $1; i++)); do walk "$2"; done; }
# With QUORVIX_DESKTOP_KEEP set, the window's picture at a step, for a look afterwards.
step_shot() { [[ -z ${QUORVIX_DESKTOP_KEEP:-} ]] || xwd -silent -id "$(main_window)" >"$desktop_dir/step-$1.xwd" 2>/dev/null; }
backend_says() { grep -qF "$1" "$backend_log"; }
dark_mode_on() { grep -q '"dark_mode": true' "$quorvix_profile/config/Quorvix/preferences.json"; }
# The account page of the Settings dialog, from the Settings button.
to_account_page() {
  settle space
  walk_n "$account_entry_back" shift+Tab
  settle space
}

walk_n "$settings_button_stop" Tab
to_account_page
walk_n "$account_button" Tab
settle space
# The sign-in dialog opens in its e-mail field.
xdotool type --delay 30 "$email"
walk Tab
xdotool type --delay 30 "$password"
keys Return
check "typed in the sign-in dialog's fields and Enter, the e-mail and password sign in" until_true 30 backend_says "POST /auth/v1/token -> 200"
# Signed in once the device is recorded for the account; then the dialog has gone.
until_true 30 backend_says "record_user_device_login -> 200 ($email)"
until_true 15 still
step_shot signed-in
# Signed in, the focus is on the account button, now Sign out.
walk_n "$app_entry_back" shift+Tab
settle space
walk_n "$dark_mode_switch" Tab
step_shot dark-mode-switch
walk space
check "Space on the dark mode switch turns the dark mode on" until_true 20 dark_mode_on
until_true 15 still
step_shot dark-mode-on
walk Escape
walk_n $((status_button_stop - settings_button_stop)) Tab
lookups=$(grep -c "GET /svc/ip-api/json" "$backend_log")
answers=$(grep -c "getIpInfo from" "$desktop_dir/quorvix.log")
keys space
check "after Escape, two stops on from the Settings button, Space connects" until_true 20 listening "$socks"
# The first connection's message follows the exit address lookup through the proxy;
# it opens on its OK button and takes Enter, and the focus goes back to the status button.
check "the exit address is looked up through the proxy" until_true 20 bash -c "(( \$(grep -c 'GET /svc/ip-api/json' '$backend_log') > $lookups ))"
check "its answer is taken in" until_true 20 bash -c "(( \$(grep -c 'getIpInfo from' '$desktop_dir/quorvix.log') > $answers ))"
until_true 15 still
step_shot connected
walk Return
step_shot connected-message-closed
check "Space disconnects" space_until_closed "$socks"
step_shot disconnected
walk_n $((status_button_stop - settings_button_stop)) shift+Tab
to_account_page
walk_n "$account_button" Tab
settle space
# The question opens on Cancel; Sign out is one stop on.
walk Tab
step_shot sign-out-question
keys Return
check "Sign out, then Tab and Enter in its question, signs out" until_true 30 backend_says "POST /auth/v1/logout"
until_true 15 still
step_shot signed-out

echo "-- again, the e-mail remembered: sign in, connect, delete two rules, disconnect, sign out"
tokens=$(grep -c "POST /auth/v1/token -> 200" "$backend_log")
devices=$(grep -cF "record_user_device_login -> 200 ($email)" "$backend_log")
# Signed out, the focus is on the account button, Sign in again.
settle space
step_shot sign-in-remembered
xdotool type --delay 30 "$password"
keys Return
check "with the e-mail remembered, the password typed where the focus is and Enter sign in" \
  until_true 30 bash -c "(( \$(grep -c 'POST /auth/v1/token -> 200' '$backend_log') > $tokens ))"
until_true 30 bash -c "(( \$(grep -cF 'record_user_device_login -> 200 ($email)' '$backend_log') > $devices ))"
until_true 15 still
walk Escape
walk_n $((status_button_stop - settings_button_stop)) Tab
keys space
check "Space connects" until_true 20 listening "$socks"
until_true 15 still
apps() { sed -n 's/.*"tun_proxy_appnamelist": *"\([^"]*\)".*/\1/p' "$quorvix_profile/config/Quorvix/preferences.json" | tr ',' '\n' | grep -c .; }
walk_n "$rule_entry_back" shift+Tab
settle space
walk_n "$first_app_delete" Tab
apps_left() { [[ $(apps) -eq $1 ]]; }
apps_stored() { (($(apps) > 0)); }
walk space
check "Space on the first rule's delete button deletes it" until_true 10 apps_stored
after_one=$(apps)
walk space
step_shot rules-deleted
check "Space again deletes the next one: the focus stayed in the list" until_true 10 apps_left $((after_one - 1))
walk_n $((first_app_delete + 1)) shift+Tab
settle space
walk_n "$status_button_stop" Tab
check "Space disconnects" space_until_closed "$socks"
walk_n $((status_button_stop - settings_button_stop)) shift+Tab
to_account_page
walk_n "$account_button" Tab
settle space
walk Tab
keys Return
check "and Sign out, Tab and Enter sign out again" until_true 30 bash -c "(( \$(grep -c 'POST /auth/v1/logout' '$backend_log') >= 2 ))"
until_true 15 still
check "every key showed where the focus went (unseen: ${unseen[*]:-none})" test ${#unseen[@]} -eq 0

wmctrl -i -c "$(main_window)"
check "a close ends the process" quorvix_ended 30
helper_stop

desktop_passed
