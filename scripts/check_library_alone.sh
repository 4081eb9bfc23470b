#!/usr/bin/env bash
# Builds libkelvora.so and every library target as an application that embeds
# the SDK does: tests off (and with them the benchmarks), then both off, each
# from a clean throwaway folder with GoogleTest and Google Benchmark hidden
# from CMake. Fails when a library target needs either package or includes
# one of their headers, or when a test or benchmark target is still defined.
#   scripts/check_library_alone.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"

kelvora_install_packages
build_dir="$(mktemp -d "${TMPDIR:-/tmp}/kelvora_library_alone.XXXXXX")"
trap 'rm -rf "$build_dir"' EXIT

fail() {
  echo "library alone: $*" >&2
  exit 1
}

# check_configuration CMAKE_OPTIONS...
check_configuration() {
  echo "== library alone: $*"
  # The same folder each time, emptied: the compiler cache then serves the
  # second configuration.
  find "$build_dir" -mindepth 1 -delete
  kelvora_build "$build_dir" --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON "$@"
  [ -f "$build_dir/sdk/kelvora/libkelvora.so" ] || fail "libkelvora.so was not built"
  # The packages' headers stay installed on this machine, so hiding the
  # packages alone would not catch a library file that includes them.
  if ninja -C "$build_dir" -t deps | grep -E '/include/(gtest|gmock|benchmark)/'; then
    fail "library code includes the headers above"
  fi
  if ninja -C "$build_dir" -t targets all | cut -d: -f1 \
      | grep -E '^testing/|(_unittests|_benchmark|test_support|_test_pch)$'; then
    fail "test targets above are defined"
  fi
}

check_configuration -DKELVORA_BUILD_TESTS=OFF
check_configuration -DKELVORA_BUILD_TESTS=OFF -DKELVORA_BUILD_BENCHMARKS=OFF
echo "== library alone: both configurations built"
