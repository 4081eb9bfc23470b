#!/usr/bin/env bash
# Installs what the build needs, builds, and runs the tests through ctest.
#   scripts/test.sh                 release build, every test
#   scripts/test.sh --sanitizers    also the ASan+UBSan and TSan lanes (CI)
# Day-to-day shortcuts (CI always runs the full set):
#   --lane release|asan|tsan        only this lane (repeatable)
#   --only TARGET                   only this test executable, e.g.
#                                   tamrel_base_http_unittests (repeatable)
#   -R REGEX                        only the test cases matching REGEX
set -euo pipefail
source "$(dirname "$0")/common.sh"

usage() {
  echo "usage: $0 [--sanitizers] [--lane release|asan|tsan]... [--only TARGET]... [-R REGEX]" >&2
  exit 2
}

lanes=()
only=()
regex=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitizers) lanes+=(release asan tsan) ;;
    --lane)
      [ $# -ge 2 ] || usage
      case "$2" in release|asan|tsan) lanes+=("$2") ;; *) usage ;; esac
      shift ;;
    --only) [ $# -ge 2 ] || usage; only+=("$2"); shift ;;
    -R) [ $# -ge 2 ] || usage; regex="$2"; shift ;;
    *) usage ;;
  esac
  shift
done
[ ${#lanes[@]} -gt 0 ] || lanes=(release)

kelvora_install_packages
export GTEST_COLOR=no
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# run_lane LANE: build the lane's tree (only what its tests need, or only the
# chosen executables) and run its tests.
run_lane() {
  local lane="$1"
  local build_dir="$KELVORA_ROOT/build/$lane"
  local targets=(kelvora_tests)
  local labels=("$lane")
  if [ ${#only[@]} -gt 0 ]; then
    targets=("${only[@]}")
    labels=("^($(IFS='|'; echo "${only[*]}"))\$")
  elif [ "$lane" = release ]; then
    targets=(all)
    labels=()
  fi
  echo "== $lane: building ${targets[*]}"
  local start=$SECONDS
  kelvora_build_lane "$lane" --target "${targets[@]}"
  echo "== $lane: built in $((SECONDS - start)) s"
  local filter=()
  [ ${#labels[@]} -eq 0 ] || filter=(-L "${labels[0]}")
  [ -z "$regex" ] || filter+=(-R "$regex")
  start=$SECONDS
  # Twice the cores: many tests spend their time waiting on peers and timers.
  ctest --test-dir "$build_dir" --output-on-failure -j "$((KELVORA_JOBS * 2))" "${filter[@]}"
  echo "== $lane: tests ran in $((SECONDS - start)) s"
}

declare -A done_lanes=()
for lane in "${lanes[@]}"; do
  [ -z "${done_lanes[$lane]:-}" ] || continue
  done_lanes[$lane]=1
  run_lane "$lane"
done
