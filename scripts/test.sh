#!/usr/bin/env bash
# Installs what the build needs, builds, and runs the tests through ctest.
#   scripts/test.sh                 release build, every test
#   scripts/test.sh --sanitizers    also the ASan+UBSan and TSan lanes (CI)
# Day-to-day shortcuts (CI always runs the full set):
#   --lane release|asan|tsan        only this lane (repeatable)
#   --lane clang                    the release tree built by clang, every
#                                   test (not part of CI)
#   --only AREA                     only this area's test executable, e.g.
#                                   tamrel_base_net (repeatable)
#   -R REGEX                        only the ctest entries matching REGEX
#   --headers                       also compile every header alone (about a
#                                   CPU-second a header; CI: a daily share)
#   --shuffle SEED                  each group's cases in GoogleTest's shuffled
#                                   order of SEED (1-99999) instead of the
#                                   default seed below
# One case alone: build/LANE/bin/AREA_tests --gtest_filter=Suite.Case
set -euo pipefail
source "$(dirname "$0")/common.sh"

usage() {
  echo "usage: $0 [--sanitizers] [--lane release|asan|tsan|clang]... [--only AREA]... [-R REGEX] [--headers] [--shuffle SEED]" >&2
  exit 2
}

# Every run shuffles each group's cases, so that a case that depends on what
# an earlier case of its process left shows up; by default (CI) with this
# seed, the same order every run, so that a failure replays.
shuffle_seed=2718

lanes=()
only=()
regex=""
headers=0
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitizers) lanes+=(release asan tsan) ;;
    --lane)
      [ $# -ge 2 ] || usage
      case "$2" in release|asan|tsan|clang) lanes+=("$2") ;; *) usage ;; esac
      shift ;;
    --only) [ $# -ge 2 ] || usage; only+=("$2"); shift ;;
    -R) [ $# -ge 2 ] || usage; regex="$2"; shift ;;
    --headers) headers=1 ;;
    --shuffle)
      [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]{0,4}$ ]] || usage
      shuffle_seed="$2"
      shift ;;
    *) usage ;;
  esac
  shift
done
[ ${#lanes[@]} -gt 0 ] || lanes=(release)

extra_packages=()
[[ ! " ${lanes[*]} " =~ \ (asan|tsan|clang)\  ]] || extra_packages=("${KELVORA_CLANG_PACKAGES[@]}")
kelvora_install_packages "${extra_packages[@]}"
export GTEST_COLOR=no
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# ThreadSanitizer sleeps a second at exit while other threads live (the SDK's
# queues do, in most test processes), for races with what ran at exit; a
# tenth of it still lets a due timer run, without idling each test a second.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:atexit_sleep_ms=100:suppressions=$KELVORA_ROOT/testing/sanitizers/tsan_suppressions.txt"

# Lanes whose tree holds everything, every test run; the sanitizer trees
# hold only their lane's tests.
full_tree() { [ "$1" = release ] || [ "$1" = clang ]; }

# The builds of a run, as "LANE TARGET...": each lane's tests and what they
# link (a full tree: everything but the benchmarks), then the full trees'
# benchmarks, which no test needs.
steps=()
benchmarks=()
declare -A done_lanes=()
for lane in "${lanes[@]}"; do
  [ -z "${done_lanes[$lane]:-}" ] || continue
  done_lanes[$lane]=1
  if [ ${#only[@]} -gt 0 ]; then
    steps+=("$lane ${only[*]/%/_tests}")
  elif full_tree "$lane"; then
    steps+=("$lane all")
    benchmarks+=("$lane kelvora_benchmarks")
  else
    steps+=("$lane kelvora_tests")
  fi
done
steps+=("${benchmarks[@]}")

# build_step N: the Nth build, its output in the log folder and its exit code
# in N.rc.
log_dir=$(mktemp -d)
build_step() {
  local step=(${steps[$1]})
  local start=$SECONDS rc=0
  kelvora_build_lane "${step[0]}" --target "${step[@]:1}" >"$log_dir/$1.log" 2>&1 || rc=$?
  echo "== ${step[0]}: built ${step[*]:1} in $((SECONDS - start)) s" >>"$log_dir/$1.log"
  echo "$rc" >"$log_dir/$1.rc"
}

# The first build runs in the foreground; the others run one after another in
# the background at idle priority while tests run: tests often wait on peers
# and timers, and the CPU they leave builds the next lane without taking any
# from them.
background=""
stop_background() {
  [ -z "$background" ] || kill -- -"$background" 2>/dev/null || true
  rm -rf "$log_dir"
}
trap stop_background EXIT

# wait_for_step N: the Nth build's last line, or its whole output when it failed.
wait_for_step() {
  local n="$1"
  while [ ! -f "$log_dir/$n.rc" ]; do
    if ! kill -0 "$background" 2>/dev/null && [ ! -f "$log_dir/$n.rc" ]; then
      echo "== the background builds stopped before: ${steps[$n]}" >&2
      return 1
    fi
    sleep 2
  done
  if [ "$(cat "$log_dir/$n.rc")" -ne 0 ]; then
    cat "$log_dir/$n.log"
    return 1
  fi
  tail -n 1 "$log_dir/$n.log"
}

# run_tests LANE: the lane's tests (or only the chosen executables').
run_tests() {
  local lane="$1"
  local filter=()
  if [ ${#only[@]} -gt 0 ]; then
    filter=(-L "^($(IFS='|'; echo "${only[*]}"))\$")
  elif ! full_tree "$lane"; then
    filter=(-L "^$lane\$")
  fi
  [ -z "$regex" ] || filter+=(-R "$regex")
  # Every header's check holds the daily share's.
  if [ "$headers" = 1 ]; then filter+=(-LE '^headers_share$'); else filter+=(-LE '^headers$'); fi
  # The lane's own user folders (data, caches, settings), fresh each run: the
  # SDK keeps its log files there, one per process, and lists them all when a
  # process starts logging; the user's own folder held thousands.
  local home="$log_dir/$lane-home"
  mkdir -p "$home"
  export XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config"
  local start=$SECONDS rc=0
  # Twice the cores: many tests spend their time waiting on peers and timers.
  # A test that fails runs once more: on a busy two-core machine a test near
  # its time limits can fail once. The first run's output stays in the log
  # and the entry and its failed cases are named below, so such a test is
  # still seen and mended.
  # A group's process writes the SDK's log lines of all its cases: keep up to
  # 4 MB of a failed one's output, where its failed cases are named at the end.
  GTEST_SHUFFLE=1 GTEST_RANDOM_SEED="$shuffle_seed" \
    ctest --test-dir "$KELVORA_ROOT/build/$lane" --output-on-failure -j "$((KELVORA_JOBS * 2))" \
    --test-output-size-failed 4194304 --repeat until-pass:2 "${filter[@]}" \
    | tee "$log_dir/$lane.ctest" || rc=$?
  local again cases
  again=$(grep -v '\*\*\*Skipped' "$log_dir/$lane.ctest" |
    sed -n 's/.*Test  *#[0-9]*: \([^ ]*\) .*\*\*\*.*/\1/p' | sort -u || true)
  cases=$(sed -n 's/^\[  FAILED  \] \([^ ,]*\.[^ ,]*\).*/\1/p' "$log_dir/$lane.ctest" | sort -u || true)
  [ -z "$again" ] || echo "== $lane: failed on their first run: $(echo $again)${cases:+ (cases: $(echo $cases))}"
  echo "== $lane: tests ran in $((SECONDS - start)) s (shuffled with seed $shuffle_seed)"
  return "$rc"
}

# A full disk fails the tests that write files, with nothing that says why.
free_gib=$(df -Pk "$KELVORA_ROOT" | awk 'NR == 2 { print int($4 / 1048576) }')
if [ "$free_gib" -lt $((4 * ${#done_lanes[@]})) ]; then
  echo "== warning: $free_gib GiB free on the build's disk; each lane's tree and its tests' files take up to 4 GiB" >&2
fi

# A failure replays with the same --shuffle SEED, or by hand with
# GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=SEED in the entry's environment.
echo "== shuffled with seed $shuffle_seed"
first=(${steps[0]})
echo "== ${first[0]}: building ${first[*]:1}"
start=$SECONDS
kelvora_build_lane "${first[0]}" --target "${first[@]:1}"
echo "== ${first[0]}: built in $((SECONDS - start)) s"
if [ ${#steps[@]} -gt 1 ]; then
  set -m  # its own process group, so that an early exit stops all of it
  (
    chrt --idle -p 0 "$BASHPID" >/dev/null
    for ((n = 1; n < ${#steps[@]}; n++)); do
      build_step "$n"
      [ "$(cat "$log_dir/$n.rc")" -eq 0 ] || exit 1
    done
  ) &
  background=$!
  set +m
fi
for ((n = 0; n < ${#steps[@]}; n++)); do
  step=(${steps[$n]})
  [ "$n" -eq 0 ] || wait_for_step "$n"
  [ "${step[1]}" = kelvora_benchmarks ] || run_tests "${step[0]}"
done
