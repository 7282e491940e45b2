#!/usr/bin/env bash
# Runs each fuzz target for SECONDS seconds, starting from its seed corpus in
# fuzz/corpus/<target>/ (copied: the committed seeds are never changed), and
# fails when any target finds a crash. Inputs that crashed are kept in
# <build dir>/fuzz-artifacts/ for replay: <build dir>/fuzz/<target> <file>.
#
#   fuzz/run.sh SECONDS [BUILD_DIR]     BUILD_DIR defaults to build/fuzz
#                                       (cmake --preset fuzz && cmake --build --preset fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: fuzz/run.sh SECONDS [BUILD_DIR]}
build=${2:-build/fuzz}
targets=(request parameters parameters_portable settings serve)

artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=()
for target in "${targets[@]}"; do
  binary="$build/fuzz/fuzz_$target"
  if [[ ! -x $binary ]]; then
    echo "missing $binary: build the fuzz preset first" >&2
    exit 2
  fi
  mkdir -p "$work/$target"
  cp fuzz/corpus/"${target%_portable}"/* "$work/$target/"
  max_len=2048
  [[ $target == settings ]] && max_len=512
  echo "=== fuzz_$target for ${seconds}s"
  log="$work/$target.log"
  if "$binary" "$work/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" >"$log" 2>&1; then
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' "$log" || true
  else
    tail -n 40 "$log"
    failed+=("$target")
  fi
done

if ((${#failed[@]})); then
  echo "crashes in: ${failed[*]} (inputs in $artifacts)" >&2
  exit 1
fi
echo "no crashes"
