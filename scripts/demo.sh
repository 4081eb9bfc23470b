#!/usr/bin/env bash
# Builds and runs the SDK's example program.
set -euo pipefail
source "$(dirname "$0")/common.sh"

kelvora_install_packages
kelvora_build "$KELVORA_ROOT/build/release" "${KELVORA_RELEASE_OPTIONS[@]}"
exec "$KELVORA_ROOT/build/release/examples/kelvora_demo" "$@"
