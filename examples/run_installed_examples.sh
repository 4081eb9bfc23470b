#!/usr/bin/env bash
# A host application's view of the SDK, from a built tree: installs it into a
# temporary prefix, checks the installed headers and library, builds the
# examples of examples/host against the prefix (CMake's find_package and
# plain pkg-config) in other temporary folders, and runs them against the
# loopback recognition and synthesis services:
# - recognise_wav transcribes an espeak-ng sentence;
# - synthesise_online writes as many samples as the service's streams decode
#   to (within 50 ms);
# and an Objective-C probe (examples/installed_objc_probe.mm) built through
# kelvora-objc.pc uses each class of libkelvora_objc.so.
#   examples/run_installed_examples.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
python=/usr/bin/python3

work=$(mktemp -d -t kelvora_examples.XXXXXX)
services=()
cleanup() {
  for pid in "${services[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "installed examples: $*" >&2
  exit 1
}

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
library=$(find "$prefix" -name 'libkelvora.so.*' -type f | head -n 1)
[ -n "$library" ] || fail "no libkelvora.so installed"
libdir=$(dirname "$library")
objc_library=$(find "$prefix" -name 'libkelvora_objc.so.*' -type f | head -n 1)
[ -n "$objc_library" ] || fail "no libkelvora_objc.so installed"
"$root/examples/check_installed_headers.sh" "$prefix"
"$root/examples/check_installed_symbols.sh" "$library" "$root" "$objc_library"

# The examples through find_package(Kelvora), then through kelvora.pc.
cmake -S "$root/examples/host" -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
mkdir "$work/pkg-config"
for example in recognise_wav synthesise_online; do
  # shellcheck disable=SC2046  # pkg-config's words are separate arguments
  c++ -std=c++17 -Wall -Wextra -Werror -o "$work/pkg-config/$example" \
    "$root/examples/host/$example.cc" \
    $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs kelvora) -pthread
done
# The Objective-C classes through kelvora-objc.pc.
# shellcheck disable=SC2046  # pkg-config's words are separate arguments
g++ -std=c++17 -Wall -Wextra -Werror -x objective-c++ -o "$work/pkg-config/installed_objc_probe" \
  "$root/examples/installed_objc_probe.mm" -x none \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs kelvora-objc)
# The installed library, not the build tree's, at run time.
export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
mkdir "$work/home-objc"
probe=$(HOME="$work/home-objc" "$work/pkg-config/installed_objc_probe" 2>"$work/objc.err") ||
  { cat "$work/objc.err" >&2; fail "the Objective-C probe failed: $probe"; }
[ "$probe" = "objc classes: ok" ] || fail "the Objective-C probe printed \"$probe\""

# listening_port NAME PID: the port a service reported on its first
# "listening" line.
listening_port() {
  for _ in $(seq 600); do
    local port
    port=$(sed -n 's/.*"event": *"listening", *"port": *\([0-9]*\).*/\1/p' "$work/$1.out")
    [ -z "$port" ] || { echo "$port"; return 0; }
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/$1.err" >&2
  fail "the $1 service did not start"
}

mkdir "$work/certificates" "$work/asr" "$work/tts" "$work/tts_cache"
mapfile -t certificates < <("$build/testing/net/kelvora_test_certificates" "$work/certificates")
[ -n "${certificates[2]:-}" ] || fail "the test certificates could not be made"
ca="${certificates[0]}"
tls=(--cert "${certificates[1]}" --key "${certificates[2]}")

sentence="Please open the door."
"$python" -c 'import json, sys; print(json.dumps({"replies": "recognise", "sentences": sys.argv[1:]}))' \
  "$sentence" "Turn off the light." "How are you doing?" >"$work/asr_script.json"
mkfifo "$work/asr.in"
"$python" -u "$root/testing/speech/asr_peer.py" "${tls[@]}" --script "$work/asr_script.json" \
  --record "$work/asr" <"$work/asr.in" >"$work/asr.out" 2>"$work/asr.err" &
services+=($!)
# The recognition service stops at the end of its input: held open until
# the end.
exec 3>"$work/asr.in"
asr_port=$(listening_port asr "${services[-1]}")
echo '{"pieces": 4}' >"$work/tts_script.json"
"$python" -u "$root/testing/speech/tts_peer.py" --listen "${tls[@]}" --script "$work/tts_script.json" \
  --record "$work/tts" --cache "$work/tts_cache" >"$work/tts.out" 2>"$work/tts.err" &
services+=($!)
tts_port=$(listening_port tts "${services[-1]}")

# One spoken sentence between pauses, at 16 kHz.
espeak-ng -v en -w "$work/spoken.wav" "$sentence"
sox "$work/spoken.wav" -r 16000 -c 1 -b 16 "$work/sentence.wav"
sox -n -r 16000 -c 1 -b 16 "$work/pause.wav" trim 0 0.8
sox "$work/pause.wav" "$work/sentence.wav" "$work/pause.wav" "$work/speech.wav"

for variant in cmake pkg-config; do
  bin="$work/$variant"
  # Each run keeps the SDK's files (settings, logs) in its own home.
  export HOME="$work/home-$variant"
  mkdir "$HOME"
  recognised=$("$bin/recognise_wav" --host 127.0.0.1 --port "$asr_port" --ca-file "$ca" \
    --app-id 1400000001 --signature example-signature "$work/speech.wav" 2>"$work/$variant.err") ||
    { cat "$work/$variant.err" >&2; fail "$variant: recognise_wav failed"; }
  [ "$recognised" = "$sentence" ] ||
    fail "$variant: recognise_wav printed \"$recognised\", spoken \"$sentence\""

  output="$work/$variant.wav"
  "$bin/synthesise_online" --url "https://127.0.0.1:$tts_port" --ca-file "$ca" --app-id 1400000001 \
    --user-id example-user --signature example-signature --voice example-voice \
    --text "The loopback service speaks this sentence." --output "$output" \
    >/dev/null 2>"$work/$variant.err" ||
    { cat "$work/$variant.err" >&2; fail "$variant: synthesise_online failed"; }
done

# The synthesis service's streams of both runs, decoded, against the two
# written files.
expected=$("$root/examples/synthesised_samples.sh" "$work/tts/requests.jsonl")
got=0
for variant in cmake pkg-config; do
  [ "$(soxi -r "$work/$variant.wav")" = 48000 ] || fail "$variant: synthesised speech not at 48 kHz"
  got=$((got + $(soxi -s "$work/$variant.wav")))
done
difference=$((got > expected ? got - expected : expected - got))
[ "$difference" -le 4800 ] ||
  fail "synthesised $got samples, the service's streams decode to $expected"
echo "installed examples: passed"
