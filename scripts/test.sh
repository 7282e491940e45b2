#!/usr/bin/env bash
# Builds everything and runs every suite, stage by stage:
#   linux    the Linux build: unit, integration, stress and end-to-end under Xvfb
#   windows  the Windows build: the same suites, the end-to-end run of vuq.exe
#            and its packages (made by the package_windows test) under Wine
#   asan     ASan with UBSan on everything, the program and its end-to-end suites
#   tsan     TSan, the same
#   fuzz     a short run of each fuzzer (VUQ_FUZZ_SECONDS, default 20)
#   format   every tracked .cpp and .h as .clang-format has it
#
#   scripts/test.sh [STAGE...]
#
# runs the stages named, or all of them, in the order above. The build uses
# CMAKE_BUILD_PARALLEL_LEVEL jobs, by default one per core.
set -euo pipefail
cd "$(dirname "$0")/.."

all_stages=(linux windows asan tsan fuzz format)
stages=("$@")
((${#stages[@]})) || stages=("${all_stages[@]}")
for stage in "${stages[@]}"; do
  [[ " ${all_stages[*]} " == *" $stage "* ]] || {
    echo "usage: scripts/test.sh [$(IFS='|' && echo "${all_stages[*]}")]..." >&2
    exit 2
  }
done
wanted() { [[ " ${stages[*]} " == *" $1 "* ]]; }

bash scripts/install-deps.sh test

# Also for the builds that tests start (package_windows).
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
step() { printf '\n=== %s\n' "$*"; }

if wanted linux; then
  step "Linux build and tests"
  cmake --preset linux -DVUQ_WARNINGS_AS_ERRORS=ON
  cmake --build --preset linux
  ctest --preset linux
fi

if wanted windows; then
  step "Windows build and tests under Wine"
  cmake --preset windows -DVUQ_WARNINGS_AS_ERRORS=ON
  cmake --build --preset windows
  # The package_windows test makes the installer and the ZIP from this
  # build, before the cases that try them under Wine.
  ctest --preset windows
fi

# Their suppressions (tests/sanitizers/) name system libraries only.
for preset in asan tsan; do
  if wanted "$preset"; then
    step "Sanitizer build: $preset"
    cmake --preset "$preset" -DVUQ_BUILD_APP=ON -DVUQ_WARNINGS_AS_ERRORS=ON
    cmake --build --preset "$preset"
    ctest --preset "$preset"
  fi
done

if wanted fuzz && [[ -f fuzz/run.sh ]]; then
  step "Fuzzers, a short run each"
  cmake --preset fuzz
  cmake --build --preset fuzz
  bash fuzz/run.sh "${VUQ_FUZZ_SECONDS:-20}"
fi

# Last, so that a source still waiting for its formatting fails the run only
# after every suite has had its say.
if wanted format; then
  step "Format check with .clang-format"
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
  echo "every .cpp and .h is formatted"
fi
