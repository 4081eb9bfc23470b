#!/usr/bin/env bash
# Builds and runs the SDK's example program.
set -euo pipefail
source "$(dirname "$0")/common.sh"

kelvora_install_packages
kelvora_build_lane release --target kelvora_demo
exec "$KELVORA_ROOT/build/release/examples/kelvora_demo" "$@"
