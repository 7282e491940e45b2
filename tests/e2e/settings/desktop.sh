# shellcheck shell=bash
# Helpers for driving the real Linux program from outside: a private X
# display with a window manager, the program started from a directory of its
# own, its windows, the check box, the scan endpoint and the selections.
# Sourced by linux.sh; expects `set -euo pipefail`.

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

# Runs the calling script again in a private network namespace, so that port
# 8098 and the loopback interface are its own, unless that is already the
# case or namespaces are not available here.
isolate_network() {
  if [[ -z "${VUQ_E2E_ISOLATED:-}" ]] && unshare -n true 2>/dev/null; then
    exec env VUQ_E2E_ISOLATED=1 unshare -n bash "$0" "$@"
  fi
  if [[ -n "${VUQ_E2E_ISOLATED:-}" ]]; then ip link set lo up; fi
}

# Polls `command...` every 0.1 s until it succeeds; fails after `seconds`.
wait_until() {
  local seconds=$1
  shift
  local tries=$((seconds * 10))
  until "$@"; do
    ((--tries > 0)) || return 1
    sleep 0.1
  done
}

declare -a owned_pids=()
session_dir=""

# Ends what this script started and is still running (a pid that has ended
# is not ours any more).
end_session() {
  local pid running
  running=" $(jobs -p | tr '\n' ' ') "
  for pid in "${owned_pids[@]}"; do
    if [[ "$running" == *" $pid "* ]]; then kill "$pid" 2>/dev/null || true; fi
  done
  wait 2>/dev/null || true
  [[ -z "$session_dir" ]] || rm -rf "$session_dir"
}

# Starts Xvfb on a display number it picks itself (so parallel runs never
# share one) and openbox on it, and exports DISPLAY and XDG_RUNTIME_DIR.
start_session() {
  session_dir=$(mktemp -d)
  chmod 755 "$session_dir"
  trap end_session EXIT
  mkdir -m 700 "$session_dir/runtime"
  export XDG_RUNTIME_DIR=$session_dir/runtime
  export LC_ALL=C.UTF-8
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$session_dir/display" >/dev/null 2>&1 &
  owned_pids+=($!)
  wait_until 10 test -s "$session_dir/display" || fail "Xvfb did not start"
  DISPLAY=:$(<"$session_dir/display")
  export DISPLAY
  openbox >/dev/null 2>&1 &
  owned_pids+=($!)
  wait_until 10 window_manager_runs || fail "openbox did not start"
}

window_manager_runs() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

vuq_pid=""

# Starts `program` (the path of vuq in its own directory), prefixed by any
# further words (a command that runs it as another user, for instance).
start_vuq() {
  local program=$1
  shift
  "$@" "$program" >>"$session_dir/vuq.log" 2>&1 &
  vuq_pid=$!
  owned_pids+=("$vuq_pid")
}

stop_vuq() {
  [[ -n "$vuq_pid" ]] || return 0
  kill "$vuq_pid" 2>/dev/null || true
  wait "$vuq_pid" 2>/dev/null || true
  vuq_pid=""
}

# The visible windows titled "Quorvin" whose first window type is `type`
# (NORMAL for the main window, DIALOG for a message box).
windows_of_type() {
  local type=$1 window
  for window in $(xdotool search --onlyvisible --name '^Quorvin$' 2>/dev/null); do
    xprop -id "$window" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q "= _NET_WM_WINDOW_TYPE_$type\b" &&
      echo "$window"
  done
  return 0
}

has_window_of_type() { [[ -n "$(windows_of_type "$1")" ]]; }
has_no_window_of_type() { [[ -z "$(windows_of_type "$1")" ]]; }

# Waits for the main window (or, with DIALOG, a message box) and prints its id.
wait_window() {
  local type=${1:-NORMAL}
  wait_until 20 has_window_of_type "$type" || fail "no $type window titled Quorvin appeared"
  windows_of_type "$type" | head -n 1
}

# Sets `client_x`, `client_y` and `client_width`: the window's client area
# in screen coordinates (xwininfo, not xdotool, whose geometry is off by the
# frame under openbox).
read_geometry() {
  local info
  info=$(xwininfo -id "$1")
  client_x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
  client_y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
  client_width=$(awk '/Width:/ {print $2}' <<<"$info")
}

# Clicks CheckBox1 of the main window. Its design place is (8, 32, 281, 17)
# in a 442 pixel wide client area, and the whole layout scales with the font,
# so the client width gives the scale.
click_check_box() {
  read_geometry "$1"
  xdotool mousemove $((client_x + 28 * client_width / 442)) $((client_y + 40 * client_width / 442)) click 1
}

# Hex digits of a file's bytes, or "absent".
file_bytes() {
  if [[ -e "$1" ]]; then od -An -v -tx1 "$1" | tr -d ' \n'; else echo absent; fi
}

# Sends one scan; the program answers "OK" once the code is shown and, with
# auto-copy on, copied.
scan() {
  local answer
  answer=$(curl -sS --max-time 10 "http://127.0.0.1:8098/?vuq=true&linhadig=$1") || fail "scan $1: no answer"
  [[ "$answer" == OK ]] || fail "scan $1: answer '$answer'"
}

selection_text() { xclip -o -selection "$1" 2>/dev/null || true; }

# Makes `text` the content of the selection, held by an xclip of ours that
# ends when another program takes the selection over.
own_selection() {
  local selection=$1 text=$2
  printf '%s' "$text" | xclip -quiet -selection "$selection" -i >/dev/null 2>&1 &
  owned_pids+=($!)
  wait_until 10 selection_is "$selection" "$text" || fail "could not set the $selection selection"
}

selection_is() { [[ "$(selection_text "$1")" == "$2" ]]; }
selection_is_not() { ! selection_is "$@"; }

# The text of a message box. Its label can be selected with the mouse, and a
# triple click selects the whole paragraph into the PRIMARY selection. The
# label's place depends on the style, so a few points right of the icon and
# above the buttons are tried, each after the double-click interval.
box_text() {
  local window=$1 marker="(no text selected)" dx dy
  read_geometry "$window"
  own_selection primary "$marker"
  for dy in 14 20 26; do
    for dx in 70 100 130; do
      xdotool mousemove $((client_x + dx)) $((client_y + dy)) click --repeat 3 --delay 60 1
      if wait_until 1 selection_is_not primary "$marker"; then
        selection_text primary
        return 0
      fi
      sleep 0.5
    done
  done
  fail "could not select the text of the message box"
}

dismiss_box() {
  xdotool windowactivate --sync "$1" key Return
  wait_until 20 has_no_window_of_type DIALOG || fail "the message box did not close"
}
