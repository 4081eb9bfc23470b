#!/usr/bin/env bash
# Installs what the build needs, builds, and runs every test through ctest.
#   scripts/test.sh               release build, all tests
#   scripts/test.sh --sanitizers  also the ASan+UBSan and TSan builds of the
#                                 tests labelled "sanitize"
set -euo pipefail
source "$(dirname "$0")/common.sh"

sanitizers=0
for arg in "$@"; do
  case "$arg" in
    --sanitizers) sanitizers=1 ;;
    *) echo "usage: $0 [--sanitizers]" >&2; exit 2 ;;
  esac
done

kelvora_install_packages
jobs="$(nproc)"
export GTEST_COLOR=no

kelvora_build "$KELVORA_ROOT/build/release" "${KELVORA_RELEASE_OPTIONS[@]}"
ctest --test-dir "$KELVORA_ROOT/build/release" --output-on-failure -j "$jobs"

if [ "$sanitizers" -eq 1 ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  # Light optimisation and line tables only: these builds exist to run the
  # tests under the sanitizers, and compile time dominates CI.
  kelvora_build "$KELVORA_ROOT/build/asan" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DKELVORA_SANITIZE_ADDRESS=ON -DKELVORA_BUILD_BENCHMARKS=OFF
  ctest --test-dir "$KELVORA_ROOT/build/asan" --output-on-failure -j "$jobs" -L sanitize
  kelvora_build "$KELVORA_ROOT/build/tsan" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DKELVORA_SANITIZE_THREAD=ON -DKELVORA_BUILD_BENCHMARKS=OFF
  ctest --test-dir "$KELVORA_ROOT/build/tsan" --output-on-failure -j "$jobs" -L sanitize
fi
