#!/usr/bin/env bash
# Installs what building (and, with "test", testing) Quorvin needs, from
# Debian's packages. Skips the package index update when nothing is missing.
set -euo pipefail

# qt6-wayland: the program's display on a Wayland desktop without X. For
# tests: libclang-rt-dev is the runtime (libFuzzer, the sanitizers) of
# Debian's default clang, whichever version that is; clang-format checks the
# sources against .clang-format; chromium and firefox-esr are the browsers
# whose pages must not send codes; tesseract-ocr with its Portuguese data
# reads the installer's pages off the screen as a person reads them; the
# pt_BR.UTF-8 locale lets Wine run the installer in Portuguese (Brazil)
# with file names in UTF-8.
packages=(cmake make g++ pkg-config qt6-base-dev qt6-wayland libxcb1-dev fonts-dejavu-core)
if [[ "${1:-}" == "test" ]]; then
  packages+=(
    googletest libgtest-dev python3 curl
    xvfb xauth openbox xdotool xclip x11-utils desktop-file-utils
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 fonts-wine icoutils e2fsprogs
    clang libclang-rt-dev clang-format nginx-light wrk iproute2 util-linux
    nsis osslsigncode openssl weston xwayland
    chromium firefox-esr
    tesseract-ocr tesseract-ocr-por locales
  )
fi

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
if [[ "${1:-}" == "test" ]] && ! locale -a 2>/dev/null | grep -qix 'pt_BR.utf8'; then
  $sudo localedef -i pt_BR -f UTF-8 pt_BR.UTF-8
fi
