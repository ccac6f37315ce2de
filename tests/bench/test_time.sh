#!/usr/bin/env bash
# Where `make test`'s time goes, in a checkout of its own: `make clean`, then each phase alone
# (configure, build and test of each tree, one after the other), then `make clean` and the
# whole `make test` as a user runs it. Wall and CPU time of each, as /usr/bin/time gives them.
# Takes about twice as long as `make test`; meant for an otherwise idle machine.
#
#     tests/bench/test_time.sh [CHECKOUT]      # JOBS and taskset as for make, e.g.
#     JOBS=2 taskset -c 0,1 tests/bench/test_time.sh
set -euo pipefail
cd "${1:-$(dirname "$0")/../..}"
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs

phase() {
  local name=$1
  shift
  /usr/bin/time -o /tmp/test_time.$$ -f "%e %U %S" "$@" >/dev/null 2>&1 || {
    echo "$name failed: $*" >&2
    exit 1
  }
  read -r wall user system < /tmp/test_time.$$
  printf '| %-26s | %7.1f | %7.1f | %7.1f |\n' "$name" "$wall" "$user" "$system"
}

# The sanitizer tree's tests need only their programs where the checkout names them.
asan_target=()
if grep -q peim_test_programs tests/CMakeLists.txt; then
  asan_target=(--target peim_test_programs)
fi

echo "commit $(git rev-parse --short HEAD), $(nproc) cores online, JOBS=$jobs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-)"
echo "| phase | wall s | user s | system s |"
echo "|---|---|---|---|"
make clean >/dev/null
phase "host: configure" make build/host/CMakeCache.txt
phase "host: build" cmake --build build/host -j "$jobs"
phase "firmware: configure+build" make firmware
phase "asan: configure" make build/asan/CMakeCache.txt
phase "asan: build" cmake --build build/asan -j "$jobs" "${asan_target[@]}"
phase "host: tests" ctest --test-dir build/host -j "$jobs"
phase "host: e2e boots alone" ctest --test-dir build/host -j "$jobs" -L e2e
phase "asan: tests" ctest --test-dir build/asan -j "$jobs"
make clean >/dev/null
phase "make test (fresh)" make test
rm -f /tmp/test_time.$$
