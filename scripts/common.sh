# Shared by the scripts: Debian packages, configure and build.
# shellcheck shell=bash

KELVORA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Everything the build and the tests need from Debian.
KELVORA_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libssl-dev openssl protobuf-compiler microsocks
  libwebsockets-dev python3-websockets
  libcurl4-openssl-dev zlib1g-dev libminizip-dev
  gobjc++ libgnustep-base-dev
)

kelvora_install_packages() {
  local missing=()
  local package
  for package in "${KELVORA_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing Debian packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}

# The release build the tests and the demo share; line tables only, since
# full debug info costs much compile time for little use here.
KELVORA_RELEASE_OPTIONS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
                         "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

# kelvora_build BUILD_DIR [cmake options...]
kelvora_build() {
  local build_dir="$1"
  shift
  local launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
                                                   -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$KELVORA_ROOT" -B "$build_dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
  cmake --build "$build_dir" --parallel "$(nproc)"
}
