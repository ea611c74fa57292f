# A desktop of its own for one run of the real program: Xvfb on a free display,
# the openbox window manager and the trayer XEmbed tray, and Quorvix in a
# private profile and system root with every outside address on a closed
# loopback port. Sourced by tests/desktop and bench/idle_cost.sh.
#
#   desktop_start [--no-tray]     the display, the window manager and the tray
#   tray_start                    the tray, when desktop_start left it out
#   tray_stop                     ends the tray, as a panel that crashes
#   quorvix_start PROGRAM [JSON]  Quorvix with these members of its preferences file
#                                 ('"hide_on_tray": false'), on ports of its own
#   local_stack_start PROGRAM USER:PASSWORD
#                                 the local backend and its stand-ins (built beside
#                                 PROGRAM) for the next quorvix_start, which then
#                                 signs in there instead of on closed ports
#   quorvix_launch_again PROGRAM  the program once more on the running one's profile;
#                                 answers its exit status (bounded)
#   quorvix_windows               its windows that are on screen, the tray icon left out
#   screen_file                   the screen as Xvfb keeps it in a file (XWD)
#   minimise, hide_to_tray        a minimise of the window; one that hides it in the tray
#   desktop_stop                  ends all of it (set as the EXIT trap by desktop_start)
#   check WHAT COMMAND...         runs one check, says ok or FAIL and counts a failure
#   desktop_passed                fails the run if any check failed, else says passed
#
# Needs Xvfb, openbox, trayer, xdotool, wmctrl, xprop, xwininfo, xwd, ss and python3
# (scripts/setup installs them; scripts/check-tools keeps that list and the set together).

desktop_dir="" desktop_pids=() xvfb_pid="" openbox_pid="" quorvix_pid="" quorvix_profile="" tray_pid=""
next_profile="" backend_log=""

desktop_fail() {
  echo "desktop: $*" >&2
  local log
  for log in "$desktop_dir"/*.log; do
    [[ -s $log ]] && { echo "--- $log"; tail -n 30 "$log"; } >&2
  done
  exit 1
}

failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok   $what"
  else
    echo "FAIL $what"
    failures=$((failures + 1))
  fi
}

desktop_passed() {
  ((failures)) && desktop_fail "$failures check(s) failed"
  echo "passed"
}

# until SECONDS COMMAND...: true once COMMAND succeeds, polled every 0.1 s.
until_true() {
  local deadline=$((SECONDS + $1))
  shift
  while ((SECONDS < deadline)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

desktop_start() {
  local tool attempt
  for tool in Xvfb openbox trayer xdotool wmctrl xprop xwininfo xwd ss python3; do
    command -v "$tool" >/dev/null || desktop_fail "$tool is missing (scripts/setup installs it)"
  done
  desktop_dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvix-desktop-XXXXXX")
  trap desktop_stop EXIT
  # No session bus: Qt's tray icon is then the XEmbed one that trayer holds.
  unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY XAUTHORITY
  # Xvfb servers started side by side can race for one display number, and the
  # loser's display is gone by the time openbox opens it: start again on another.
  for attempt in 1 2 3; do
    display_start && break
    ((attempt < 3)) || desktop_fail "Xvfb and openbox did not start"
    echo "desktop: display :${DISPLAY#:} lost at start; starting on another" >&2
    display_stop
  done
  [[ ${1:-} == --no-tray ]] || tray_start
}

# display_start: Xvfb on a free display and openbox on it; false when either fails.
display_start() {
  rm -f "$desktop_dir/display"
  # -displayfd: the server picks a free display and names it once it listens.
  # -fbdir: the screen is also a file (XWD, Xvfb_screen0), for tests that look at it.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -fbdir "$desktop_dir" 3>"$desktop_dir/display" >>"$desktop_dir/xvfb.log" 2>&1 </dev/null &
  xvfb_pid=$!
  until_true 20 grep -qs '^[0-9][0-9]*$' "$desktop_dir/display" || return 1
  export DISPLAY=:$(head -n 1 "$desktop_dir/display")
  openbox --sm-disable >>"$desktop_dir/openbox.log" 2>&1 </dev/null &
  openbox_pid=$!
  until_true 20 bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' || return 1
  kill -0 "$openbox_pid" 2>/dev/null
}

display_stop() {
  local pid
  for pid in $openbox_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  openbox_pid="" xvfb_pid=""
  return 0
}

tray_start() {
  local attempt
  # A tray started while openbox is still settling on a loaded machine can keep
  # its window unmapped for good; a new one maps.
  for attempt in 1 2 3; do
    trayer --edge bottom --align right --widthtype pixel --width 200 --height 32 --SetDockType true \
      >>"$desktop_dir/trayer.log" 2>&1 </dev/null &
    tray_pid=$!
    until_true 10 bash -c 'xdotool search --onlyvisible --class trayer >/dev/null' && return 0
    echo "desktop: trayer kept its window unmapped; starting another" >&2
    tray_stop
  done
  desktop_fail "trayer did not start"
}

tray_stop() {
  [[ -n $tray_pid ]] || return 0
  kill "$tray_pid" 2>/dev/null && wait "$tray_pid" 2>/dev/null
  tray_pid=""
  return 0
}

desktop_stop() {
  local pid
  if [[ -n $quorvix_pid ]]; then
    kill "$quorvix_pid" 2>/dev/null && wait "$quorvix_pid" 2>/dev/null
    quorvix_pid=""
  fi
  # What a caller started on the desktop goes first, the desktop itself last.
  for ((i = ${#desktop_pids[@]} - 1; i >= 0; i--)); do
    pid=${desktop_pids[i]}
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  desktop_pids=()
  tray_stop
  display_stop
  [[ -n $desktop_dir && -z ${QUORVIX_DESKTOP_KEEP:-} ]] && rm -rf "$desktop_dir"
  return 0
}

# A port nothing listens on, below the kernel's range for outgoing connections: a
# port in that range can be taken as the source of another test's connection
# between this choice and the helper's listen, and the helper's start then fails.
free_port() {
  local port low
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || low=32768
  ((low > 12000)) || low=32768
  while :; do
    port=$((10000 + RANDOM % (low - 10000)))
    ss -Htan "sport = :$port" | grep -q . || { echo "$port"; return; }
  done
}

# quorvix_env PROFILE COMMAND...: replaces the shell (run it in a subshell) with
# the command in that private profile.
quorvix_env() {
  local profile=$1
  shift
  HOME=$profile/home XDG_CONFIG_HOME=$profile/config XDG_DATA_HOME=$profile/data XDG_CACHE_HOME=$profile/cache \
    XDG_RUNTIME_DIR=$profile/runtime QUORVIX_SYSTEM_ROOT=$profile/root QUORVIX_ENDPOINTS_OFFLINE=1 \
    QT_QPA_PLATFORM=xcb exec "$@"
}

new_profile() {
  local profile
  profile=$(mktemp -d "$desktop_dir/profile-XXXXXX")
  mkdir -p "$profile"/{home,config/Quorvix,data,cache,runtime,root}
  chmod 0700 "$profile/runtime"
  echo "$profile"
}

local_stack_start() {
  local program=$1 user=$2 source
  source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  next_profile=$(new_profile)
  backend_log=$desktop_dir/backend.log
  # The stack writes the endpoint table in force into the profile the app reads.
  "$(dirname "$program")/quorvix-local-backend" --port 0 --user "$user" --services \
    --endpoints-file "$next_profile/config/Quorvix/endpoints.json" --config "$source/tests/fakes_programs/local_stack/config.json" \
    >"$backend_log" 2>&1 </dev/null &
  desktop_pids+=($!)
  until_true 20 grep -qs "listening on" "$backend_log" || desktop_fail "the local backend did not start"
}

quorvix_start() {
  local program=$1 members=${2:-} profile
  profile=${next_profile:-$(new_profile)}
  next_profile=""
  quorvix_profile=$profile
  # Ports of its own, so that it runs beside the tests and a real Quorvix.
  printf '{"valid_port": %d, "socksPort": %d, "httpPort": %d%s}\n' "$(free_port)" "$(free_port)" "$(free_port)" \
    "${members:+, $members}" >"$profile/config/Quorvix/preferences.json"
  quorvix_env "$profile" "$program" >"$desktop_dir/quorvix.log" 2>&1 </dev/null &
  quorvix_pid=$!
  until_true 30 main_window_shown || desktop_fail "Quorvix showed no window"
}

quorvix_launch_again() {
  (quorvix_env "$quorvix_profile" timeout 30 "$1") >>"$desktop_dir/quorvix-again.log" 2>&1 </dev/null
}

# Whether the window sits inside the tray (embedded there, its ancestors are trayer's).
in_tray() {
  local w=$1 trays parent
  trays=" $(xdotool search --class trayer 2>/dev/null | tr '\n' ' ') "
  for _ in $(seq 20); do
    parent=$(xwininfo -children -id "$w" 2>/dev/null | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p')
    [[ -z $parent || $parent == 0x0 ]] && return 1
    [[ $trays == *" $((parent)) "* ]] && return 0
    w=$parent
  done
  return 1
}

# The windows of the running Quorvix that are mapped, as X ids; the tray icon
# is not a window on screen.
quorvix_windows() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$quorvix_pid" 2>/dev/null); do
    in_tray "$w" || echo "$w"
  done
}

main_window_shown() {
  local w
  for w in $(quorvix_windows); do
    [[ $(xprop -id "$w" WM_NAME 2>/dev/null) == *'"Quorvix"'* ]] && return 0
  done
  return 1
}

main_window() {
  local w
  for w in $(quorvix_windows); do
    [[ $(xprop -id "$w" WM_NAME 2>/dev/null) == *'"Quorvix"'* ]] && { echo "$w"; return 0; }
  done
  return 1
}

no_window_shown() { [[ -z $(quorvix_windows) ]]; }

screen_file() { echo "$desktop_dir/Xvfb_screen0"; }

tray_icon() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$quorvix_pid" 2>/dev/null); do
    in_tray "$w" && { echo "$w"; return 0; }
  done
  return 1
}

minimise() { xdotool windowminimize "$(main_window)"; }
# The tray icon is ours and embedded: a minimise can hide the window there.
icon_embedded() { tray_icon >/dev/null; }
# Once our icon is in the tray, a minimise hides the window there.
hide_to_tray() {
  until_true 30 icon_embedded || return 1
  minimise
  until_true 20 no_window_shown
}

# click_window WINDOW BUTTON [dx dy]: a click at the window's centre, or at dx, dy from its top left.
click_window() {
  local x y width height
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=' | tr 'A-Z' 'a-z')"
  local at_x=$((x + ${3:-$((width / 2))})) at_y=$((y + ${4:-$((height / 2))}))
  xdotool mousemove --sync "$at_x" "$at_y" click "$2"
}

# Alive and not a zombie waiting for its status (kill -0 succeeds on a zombie).
quorvix_running() {
  local state
  state=$(sed 's/^.*) //' "/proc/$quorvix_pid/stat" 2>/dev/null | cut -d' ' -f1)
  [[ -n $state && $state != Z ]]
}

quorvix_gone() { ! quorvix_running; }

# quorvix_ended SECONDS: true when Quorvix ended within that time, with status 0.
quorvix_ended() {
  until_true "$1" quorvix_gone || return 1
  local status=0
  wait "$quorvix_pid" || status=$?
  quorvix_pid=""
  ((status == 0)) || { echo "desktop: Quorvix ended with status $status" >&2; return 1; }
}
