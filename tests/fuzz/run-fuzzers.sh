#!/usr/bin/env bash
# Fuzzes every target of a PEIM_FUZZ build for FUZZ_SECONDS each (default 60), at most
# FUZZ_PARALLEL targets at a time (default 1), and prints executions per second and in total.
#
#   run-fuzzers.sh BUILD_DIR [TARGET...]
#
# Each target starts from its seed corpus and saved findings; what it learns goes to a
# working corpus under BUILD_DIR/fuzz-out/TARGET, never into the checked-in corpus. A crash,
# leak, timeout or broken invariant leaves its input in BUILD_DIR/fuzz-out/TARGET/artifacts
# and fails the run: minimise it (TARGET -minimize_crash=1 INPUT), save it under
# tests/fuzz/regressions/TARGET, and fix the cause.
set -euo pipefail

build=${1:?usage: run-fuzzers.sh BUILD_DIR [TARGET...]}
shift
seconds=${FUZZ_SECONDS:-60}
parallel=${FUZZ_PARALLEL:-1}
list="$build/fuzz-targets.txt"

if ! [[ "$seconds" =~ ^[0-9]+$ && "$seconds" -gt 0 ]]; then
  echo "FUZZ_SECONDS must be a positive whole number of seconds, not '$seconds'" >&2
  exit 2
fi
if ! [[ "$parallel" =~ ^[0-9]+$ && "$parallel" -gt 0 ]]; then
  echo "FUZZ_PARALLEL must be a positive whole number, not '$parallel'" >&2
  exit 2
fi
if [ ! -f "$list" ]; then
  echo "$list not found: configure $build with -DPEIM_FUZZ=ON and build it first" >&2
  exit 2
fi

declare -A wanted=()
for t in "$@"; do
  wanted[$t]=1
done

# One target, in the background of the caller; its stats land in its own folder.
fuzz_one() {
  local name=$1 binary=$2 corpus=$3 regressions=$4
  local out="$build/fuzz-out/$name"
  rm -rf "$out/artifacts" "$out/log" "$out/status"
  mkdir -p "$out/corpus" "$out/artifacts"
  local inputs=("$out/corpus" "$corpus")
  if [ -d "$regressions" ]; then
    inputs+=("$regressions")
  fi
  local status=0
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/" "${inputs[@]}" >"$out/log" 2>&1 || status=$?
  echo "$status" >"$out/status"
}

names=()
running=0
while read -r name binary corpus regressions; do
  [ -n "$name" ] || continue
  if [ ${#wanted[@]} -ne 0 ] && [ -z "${wanted[$name]:-}" ]; then
    continue
  fi
  if [ ! -x "$binary" ]; then
    echo "$binary is not built: build $build first" >&2
    exit 2
  fi
  names+=("$name")
  echo "fuzzing $name for ${seconds}s"
  fuzz_one "$name" "$binary" "$corpus" "$regressions" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done <"$list"
wait

if [ ${#names[@]} -eq 0 ]; then
  echo "no fuzz target matched: $*" >&2
  exit 2
fi

fuzz_stat() {
  sed -n "s/^stat::$1: *//p" "$2" | tail -n 1
}

summary="$build/fuzz-out/summary.txt"
failed=0
{
  printf '%-30s %12s %14s %10s %s\n' target exec/s executions new-units result
  for name in "${names[@]}"; do
    out="$build/fuzz-out/$name"
    status=$(cat "$out/status")
    result=ok
    if [ "$status" -ne 0 ]; then
      result="FAILED (exit $status, see $out/log)"
      failed=1
    fi
    printf '%-30s %12s %14s %10s %s\n' "$name" "$(fuzz_stat average_exec_per_sec "$out/log")" \
      "$(fuzz_stat number_of_executed_units "$out/log")" "$(fuzz_stat new_units_added "$out/log")" "$result"
  done
} | tee "$summary"

if [ "$failed" -ne 0 ]; then
  echo "findings:" >&2
  for name in "${names[@]}"; do
    find "$build/fuzz-out/$name/artifacts" -type f -printf '  %p\n' >&2
  done
  exit 1
fi
