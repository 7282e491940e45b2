#!/usr/bin/env bash
# Installs Quorvin for the current user, with no administrator: the program
# into ~/.local/opt/quorvin (vuq.ini is written beside it, so the folder must
# be the user's), the desktop entry into ~/.local/share/applications and the
# icon into ~/.local/share/icons/hicolor (or under $XDG_DATA_HOME).
#
#   bash packaging/linux/install-for-user.sh [--autostart] [--build-dir DIR]
#
# --autostart  also starts Quorvin at login (~/.config/autostart, or under
#              $XDG_CONFIG_HOME): it receives codes only while it runs.
# --build-dir  installs what an existing build made; without it the program
#              is built first (in build/linux, as scripts/run.sh does).
set -euo pipefail
cd "$(dirname "$0")/../.."

autostart=false
build=""
while (($#)); do
  case "$1" in
    --autostart) autostart=true ;;
    --build-dir) build="$2"; shift ;;
    *) echo "usage: $0 [--autostart] [--build-dir DIR]" >&2; exit 2 ;;
  esac
  shift
done

if [[ -z "$build" ]]; then
  bash scripts/install-deps.sh
  cmake --preset linux -DVUQ_BUILD_TESTS=OFF
  cmake --build --preset linux --target vuq
  build=build/linux
fi

prefix="$HOME/.local/opt/quorvin"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
config="${XDG_CONFIG_HOME:-$HOME/.config}"
cmake --install "$build" --prefix "$prefix" --strip

mkdir -p "$data/applications" "$data/icons"
cp "$prefix/share/applications/quorvin.desktop" "$data/applications/"
cp -r "$prefix/share/icons/hicolor" "$data/icons/"
if $autostart; then
  mkdir -p "$config/autostart"
  cp "$prefix/share/applications/quorvin.desktop" "$config/autostart/"
fi
echo "Quorvin installed in $prefix"
