#!/usr/bin/env bash
# Builds everything and runs every suite: the Linux build (unit, integration,
# stress and end-to-end under Xvfb), the Windows build (the same suites and
# the end-to-end run of vuq.exe under Wine), the sanitizer builds, and a short
# run of each fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test

jobs=$(nproc)
step() { printf '\n=== %s\n' "$*"; }

step "Linux build and tests"
cmake --preset linux -DVUQ_WARNINGS_AS_ERRORS=ON
cmake --build --preset linux -j "$jobs"
ctest --preset linux

step "Windows build and tests under Wine"
cmake --preset windows -DVUQ_WARNINGS_AS_ERRORS=ON
cmake --build --preset windows -j "$jobs"
# The Windows packages, the installer and the ZIP, which ctest then tries under Wine.
cmake --build --preset windows --target package
ctest --preset windows

# ASan with UBSan, and TSan, on everything, the program and its end-to-end
# suites included. Their suppressions (tests/sanitizers/) name system
# libraries only.
for preset in asan tsan; do
  step "Sanitizer build: $preset"
  cmake --preset "$preset" -DVUQ_BUILD_APP=ON -DVUQ_WARNINGS_AS_ERRORS=ON
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset"
done

if [[ -f fuzz/run.sh ]]; then
  step "Fuzzers, a short run each"
  cmake --preset fuzz
  cmake --build --preset fuzz -j "$jobs"
  bash fuzz/run.sh "${VUQ_FUZZ_SECONDS:-20}"
fi
