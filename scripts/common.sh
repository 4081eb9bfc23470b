# Shared by the scripts: Debian packages, configure and build.
# shellcheck shell=bash

KELVORA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Parallel jobs; KELVORA_JOBS overrides the core count on a shared machine.
KELVORA_JOBS="${KELVORA_JOBS:-$(nproc)}"

# Everything the build and the tests need from Debian.
KELVORA_PACKAGES=(
  cmake ninja-build g++ pkg-config mold ccache
  # The test files' compiler in every tree (GCC builds the release library).
  clang
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libssl-dev openssl protobuf-compiler microsocks
  libwebsockets-dev python3-websockets
  python3-torch python3-numpy
  libcurl4-openssl-dev zlib1g-dev libminizip-dev
  gobjc++ libgnustep-base-dev
  libspeexdsp-dev
  # Online synthesis audio: Ogg pages and the Opus decoder.
  libogg-dev libopus-dev
  # The text normalisers' bounded regular expression engine.
  libpcre2-dev
  # The music decoder: FFmpeg's demuxers, decoders and sample conversion.
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  # Pitch and tempo of background music.
  libsoundtouch-dev
  # Signal processing tests and benchmarks only: reference libraries and
  # spoken test sentences.
  libfftw3-dev libkissfft-dev libsoxr-dev libebur128-dev libwebrtc-audio-processing-dev
  espeak-ng sox
  # Test peers only, nothing links them: the loopback recognition service
  # decides sentences from received audio, the loopback synthesis service
  # encodes Ogg Opus, and curl is one of its independent clients.
  python3-pocketsphinx pocketsphinx-en-us opus-tools curl
  # Test only: a host's quiet start is watched for the sockets it opens.
  strace
  # Music decoder tests: fixtures made by ffmpeg and sox (MP3 through
  # libsox-fmt-mp3), AAC decoded independently by faad.
  ffmpeg libsox-fmt-mp3 faad
  # English number reading tests: the oracle and speed peer.
  python3-num2words
  # Pitch/tempo tests: SoundTouch's own command line as the peer; the scratch
  # effector's random run under memcheck.
  soundstretch valgrind
  # Test fixtures only: the enciphered resource archives (AES-GCM).
  python3-cryptography
  # Test oracle only: filters and transforms of the offline synthesiser's
  # post-processing.
  python3-scipy
  # Test oracle and speed peer only: Chinese word segmentation, on the
  # Chinese fortunes as test data.
  python3-jieba fortunes-zh
  # Test oracle only: the Kaldi-compatible filter bank beside the speaker
  # model's features.
  python3-torchaudio
  # Test data only: the CMU pronouncing dictionary (Festival's lexicon form)
  # behind the English pack's CMU section tests and benchmark.
  festlex-cmu
  # Benchmark data only: English prose (the English text stages' corpus).
  fortunes
  # Test oracle only: SPTK's pitch tracker beside the offline synthesiser's
  # F0 estimator.
  sptk
  # Benchmarks only: the logging pipeline's peer, and the reference reader of
  # Ogg Opus files.
  libspdlog-dev libopusfile-dev
  # Neural benchmarks' peer (OpenBLAS); also the BLAS torch and numpy load.
  libopenblas-dev
)
# Only for the trees clang builds: the sanitizer lanes and the clang lane.
KELVORA_CLANG_PACKAGES=(libclang-rt-14-dev)

# kelvora_install_packages [EXTRA_PACKAGE...]
kelvora_install_packages() {
  local missing=()
  local package
  for package in "${KELVORA_PACKAGES[@]}" "$@"; do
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

# kelvora_flags CONFIG FLAGS: the build type's flags for every language of the
# tree, appended to the caller's options. CMake's defaults would give the
# Objective-C++ files full debug information (and no optimisation in the
# sanitizer trees).
kelvora_flags() {
  local language
  for language in C CXX OBJCXX; do
    options+=("-DCMAKE_${language}_FLAGS_$1=$2")
  done
}

# kelvora_build_lane LANE [cmake --build options...]: configure build/LANE
# and build it. The release tree is what users get, with line tables only
# (full debug info costs much compile time for little use here). The
# sanitizer trees exist to run the tests: light optimisation, line tables, no
# benchmarks, and Debian's clang, which compiles this code with
# instrumentation in about half GCC's time; CI thus builds with both
# compilers.
kelvora_build_lane() {
  local lane="$1"
  shift
  local options=()
  case "$lane" in
    release|clang)
      options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
      kelvora_flags RELWITHDEBINFO "-O2 -g1 -DNDEBUG"
      # clang: the release tree built by Debian's clang, so that the code
      # keeps building with a second compiler. The release tree's test files
      # are clang's too: it compiles them three times faster than GCC.
      if [ "$lane" = release ]; then
        options+=("-DKELVORA_TEST_CXX_COMPILER=$(command -v clang++)")
      else
        options+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
      fi ;;
    asan|tsan)
      options=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
               -DKELVORA_BUILD_BENCHMARKS=OFF)
      # -O1 for the libraries: at -O0 the ASan tree's libraries compile about
      # 30 % cheaper, but its tests take about 30 % more CPU: about even on a
      # cold run, a loss on every warm one.
      kelvora_flags DEBUG "-O1 -g1"
      if [ "$lane" = asan ]; then
        options+=(-DKELVORA_SANITIZE_ADDRESS=ON)
      else
        options+=(-DKELVORA_SANITIZE_THREAD=ON)
      fi ;;
    *) echo "unknown lane: $lane" >&2; return 2 ;;
  esac
  kelvora_build "$KELVORA_ROOT/build/$lane" -DKELVORA_UNITY_BUILD=ON "${options[@]}" -- "$@"
}

# kelvora_build BUILD_DIR [cmake options...] [-- cmake --build options...]
kelvora_build() {
  local build_dir="$1"
  shift
  local configure=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do configure+=("$1"); shift; done
  [ $# -eq 0 ] || shift
  cmake -S "$KELVORA_ROOT" -B "$build_dir" -G Ninja -DKELVORA_WARNINGS_AS_ERRORS=ON \
    "${configure[@]}" >/dev/null
  cmake --build "$build_dir" --parallel "$KELVORA_JOBS" "$@"
}
