#!/usr/bin/env bash
# The settings file with the real Linux program: each case copies the built
# vuq into a directory of its own (so that vuq.ini lands beside it), starts
# it on a private X display, and reads the outcome from outside: the file's
# bytes, the clipboard after a scan (auto-copy on or off), and the text of
# any error box.
#
# Usage: linux.sh PATH_OF_BUILT_VUQ CASE
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/e2e/settings/desktop.sh
source "$here/desktop.sh"

isolate_network "$@"
(($# == 2)) || fail "usage: $0 PATH_OF_BUILT_VUQ CASE"
built_vuq=$(realpath "$1")
case_name=$2

runs=0
app_dir=""
ini=""

# A fresh directory holding a copy of the program; `ini` is its settings file.
prepare() {
  app_dir=$session_dir/app-$((++runs))
  mkdir -m 755 "$app_dir"
  cp "$built_vuq" "$app_dir/vuq"
  ini=$app_dir/vuq.ini
}

expect_bytes() {
  local actual
  actual=$(file_bytes "$ini")
  [[ "$actual" == "$1" ]] || fail "$2: vuq.ini holds $actual, expected $1"
}

bytes_are() { [[ "$(file_bytes "$ini")" == "$1" ]]; }
wait_for_bytes() { wait_until 10 bytes_are "$1"; }

# Scans a fresh code and checks whether it reached the clipboard.
codes=0
expect_auto_copy() {
  local code marker="(clipboard before the scan $runs)"
  code=0019050095401$((++codes))
  own_selection clipboard "$marker"
  scan "$code"
  local clipboard
  clipboard=$(selection_text clipboard)
  case $1 in
    on) [[ "$clipboard" == "$code" ]] || fail "auto-copy should be on: clipboard holds '$clipboard'" ;;
    off) [[ "$clipboard" == "$marker" ]] || fail "auto-copy should be off: clipboard holds '$clipboard'" ;;
  esac
}

case_no_file() {
  prepare
  start_vuq "$app_dir/vuq"
  wait_window >/dev/null
  expect_bytes absent "no file at start"
  expect_auto_copy off
  expect_bytes absent "no file after a scan"
}

case_one_without_line_break() {
  prepare
  printf '1' >"$ini"
  start_vuq "$app_dir/vuq"
  wait_window >/dev/null
  expect_bytes 310d0a "restoring 1 writes the file again"
  expect_auto_copy on
}

case_utf8_mark() {
  prepare
  printf '\xEF\xBB\xBF1' >"$ini"
  start_vuq "$app_dir/vuq"
  wait_window >/dev/null
  expect_bytes 310d0a "restoring 1 after a UTF-8 mark writes the file again"
  expect_auto_copy on
}

case_not_one() {
  local content bytes
  for content in '0' 'true' ' 1'; do
    prepare
    printf '%s' "$content" >"$ini"
    bytes=$(file_bytes "$ini")
    start_vuq "$app_dir/vuq"
    wait_window >/dev/null
    expect_bytes "$bytes" "'$content' is left as it was"
    expect_auto_copy off
    stop_vuq
  done
}

case_tick_and_untick() {
  local main
  prepare
  start_vuq "$app_dir/vuq"
  main=$(wait_window)
  click_check_box "$main"
  wait_for_bytes 310d0a || fail "ticking: vuq.ini holds $(file_bytes "$ini")"
  expect_auto_copy on
  click_check_box "$main"
  wait_for_bytes 300d0a || fail "unticking: vuq.ini holds $(file_bytes "$ini")"
  expect_auto_copy off
  expect_bytes 300d0a "after ticking and unticking"
}

# A file the program may read but not replace. Root may write any file, so
# as root the program runs as the unprivileged user 65534 ("nobody"), for
# whom a file of mode 0444 in a directory it does not own is read-only.
case_read_only() {
  local -a run_as=()
  prepare
  printf '1' >"$ini"
  chmod 444 "$ini"
  if (($(id -u) == 0)); then
    local home=$session_dir/home-nobody
    mkdir -m 700 "$home"
    chown 65534:65534 "$home"
    run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$home" XDG_RUNTIME_DIR="$home")
  fi
  local start box text expected="Cannot create file \"$ini\". Permission denied."
  for start in 1 2; do
    start_vuq "$app_dir/vuq" "${run_as[@]}"
    box=$(wait_window DIALOG)
    text=$(box_text "$box")
    [[ "$text" == "$expected" ]] || fail "start $start: the box says '$text', expected '$expected'"
    dismiss_box "$box"
    wait_window >/dev/null
    expect_auto_copy on
    expect_bytes 31 "start $start: the read-only file keeps its content"
    stop_vuq
  done
}

declare -F "case_$case_name" >/dev/null || fail "no case named $case_name"
start_session
"case_$case_name"
echo "PASS: $case_name"
