#!/usr/bin/env bash
# Installs Quorvin for the current user, with no administrator: the program
# into ~/.local/opt/quorvin (vuq.ini is written beside it, so the folder must
# be the user's), the desktop entry into ~/.local/share/applications and the
# icon into ~/.local/share/icons/hicolor (or under $XDG_DATA_HOME).
#
#   bash packaging/linux/install-for-user.sh [--autostart] [--build-dir DIR]
#   bash packaging/linux/install-for-user.sh --uninstall
#
# --autostart  also starts Quorvin at login (~/.config/autostart, or under
#              $XDG_CONFIG_HOME): it receives codes only while it runs.
# --build-dir  installs what an existing build made (a relative DIR is taken
#              from the current folder); without it the program is built
#              first (in build/linux, as scripts/run.sh does).
# --uninstall  removes all of the above, the settings file vuq.ini included;
#              a running copy of the installed program is asked to end
#              first (SIGTERM) and given 10 s, and if it is still running,
#              nothing is removed and the exit code is 1.
set -euo pipefail

usage() {
  echo "usage: $0 [--autostart] [--build-dir DIR] | --uninstall" >&2
  exit 2
}

autostart=false
uninstall=false
build=""
while (($#)); do
  case "$1" in
    --autostart) autostart=true ;;
    --uninstall) uninstall=true ;;
    --build-dir)
      (($# >= 2)) && [[ -n "$2" ]] || usage
      build="$(cd "$2" && pwd)" || { echo "$0: no folder $2" >&2; exit 2; }
      shift
      ;;
    *) usage ;;
  esac
  shift
done
if $uninstall && { $autostart || [[ -n "$build" ]]; }; then usage; fi

prefix="$HOME/.local/opt/quorvin"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
config="${XDG_CONFIG_HOME:-$HOME/.config}"
sizes=(16 32 48 64 128 256)

# The process ids of this user's running copies of the installed program.
running_copies() {
  local program proc
  program="$(readlink -f -- "$prefix/vuq" 2>/dev/null)" || return 0
  for proc in /proc/[0-9]*; do
    [[ -O "$proc" && "$(readlink -- "$proc/exe" 2>/dev/null)" == "$program" ]] && echo "${proc#/proc/}"
  done
  return 0
}

if $uninstall; then
  # A copy left running after its folder is gone would fail at its next
  # change of the option ("Cannot create file").
  mapfile -t running < <(running_copies)
  if ((${#running[@]})); then
    kill -TERM "${running[@]}" 2>/dev/null || true
    for ((tries = 0; tries < 100; tries++)); do
      mapfile -t running < <(running_copies)
      ((${#running[@]})) || break
      sleep 0.1
    done
    if ((${#running[@]})); then
      echo "Quorvin is still running (process ${running[*]}) and was not removed: close it and run --uninstall again." >&2
      exit 1
    fi
    echo "Closed the running Quorvin."
  fi
  removed=()
  for path in "$prefix" "$data/applications/quorvin.desktop" "$config/autostart/quorvin.desktop"; do
    if [[ -e "$path" ]]; then
      rm -rf -- "$path"
      removed+=("$path")
    fi
  done
  for size in "${sizes[@]}"; do
    icon="$data/icons/hicolor/${size}x${size}/apps/quorvin.png"
    if [[ -e "$icon" ]]; then
      rm -f -- "$icon"
      removed+=("$icon")
      # The folders of this size, when nothing else is left in them.
      rmdir -- "$(dirname "$icon")" "$data/icons/hicolor/${size}x${size}" 2>/dev/null || true
    fi
  done
  rmdir -- "$data/icons/hicolor" 2>/dev/null || true
  if ((${#removed[@]})); then
    echo "Quorvin removed (the settings file vuq.ini with it):"
    printf '  %s\n' "${removed[@]}"
  else
    echo "Quorvin is not installed for this user: nothing to remove."
  fi
  exit 0
fi

cd "$(dirname "$0")/../.."
if [[ -z "$build" ]]; then
  bash scripts/install-deps.sh
  cmake --preset linux -DVUQ_BUILD_TESTS=OFF
  cmake --build --preset linux --target vuq
  build=build/linux
fi

cmake --install "$build" --prefix "$prefix" --strip

mkdir -p "$data/applications" "$data/icons"
cp "$prefix/share/applications/quorvin.desktop" "$data/applications/"
cp -r "$prefix/share/icons/hicolor" "$data/icons/"
if $autostart; then
  mkdir -p "$config/autostart"
  cp "$prefix/share/applications/quorvin.desktop" "$config/autostart/"
fi
echo "Quorvin installed in $prefix"
