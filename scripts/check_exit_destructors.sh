#!/usr/bin/env bash
# Fails when library code registers a destructor to run at process exit.
# SDK threads keep running while a host process exits, so every object they
# may touch must live until the end (made with new and never deleted).
#   scripts/check_exit_destructors.sh BUILD_DIR
set -euo pipefail
build_dir="$1"
# One nm for all archives: a process per archive costs more than the reading.
hits=$(find "$build_dir" -name 'lib*.a' ! -name '*test*' -print0 \
         | xargs -0 -r nm -A -u 2>/dev/null | grep -w __cxa_atexit || true)
if [ -n "$hits" ]; then
  echo "$hits"
  echo "objects above are destroyed at exit; make them with new instead" >&2
  exit 1
fi
