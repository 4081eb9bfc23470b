#!/usr/bin/env bash
# A host application's view of the SDK, from a built tree: installs it into a
# temporary prefix, checks the installed headers and library, builds the
# examples of examples/host against the prefix (CMake's find_package and
# plain pkg-config) in other temporary folders, and runs them against the
# loopback recognition and synthesis services:
# - recognise_wav transcribes an espeak-ng sentence;
# - synthesise_online writes as many samples as the service's streams decode
#   to (within 50 ms);
# - synthesise_offline speaks the tests' voice from packs signed by the
#   installed kelvora_model_pack, verified by the library built with the
#   build tree's test key (sdk/kelvora's test-key library, the same code):
#   the samples of the sentence's symbols' frames; packs signed with another
#   key are refused with 102, by that library and by the installed one;
# - play_denoised plays a noisy sentence between pauses through the denoise
#   player, as a file and as an address; what the simulated speaker played
#   (KELVORA_AUDIO_HW_SPEAKER_WAV) from its first sound to its last is as
#   long as the input (within 20 ms) played unchanged, and denoised, at least
#   the spoken part and at most the input (the denoiser silences the pauses'
#   noise);
# - an Objective-C probe (examples/host/objc_probe.mm), built both ways
#   too, uses each class of libkelvora_objc.so.
#   examples/run_installed_examples.sh BUILD_DIR
# BUILD_DIR is a release tree with tests (scripts/test.sh's build/release,
# its target kelvora_installed_examples_tests built): the offline run takes
# the tests' voice and key from it.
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
for made in testing/tts/made_voices/example-voice testing/tts/made_packs/example \
            sdk/kelvora/test_verify_key/private.pem; do
  [ -e "$build/$made" ] || fail "$build has no $made: give a release tree with tests" \
    "(scripts/test.sh --only kelvora_installed_examples builds build/release)"
done

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
library=$(find "$prefix" -name 'libkelvora.so.*' -type f | head -n 1)
[ -n "$library" ] || fail "no libkelvora.so installed"
libdir=$(dirname "$library")
objc_library=$(find "$prefix" -name 'libkelvora_objc.so.*' -type f | head -n 1)
[ -n "$objc_library" ] || fail "no libkelvora_objc.so installed"
"$root/examples/check_installed_headers.sh" "$prefix"
# GNUstep's flags in the package name its system folders only, not the
# builder's ~/GNUstep/Library.
if grep -l "GNUstep/Library" "$libdir"/pkgconfig/*.pc "$libdir"/cmake/Kelvora/*.cmake; then
  fail "the files above name a user's GNUstep folder"
fi
"$root/examples/check_installed_symbols.sh" "$library" "$root" "$objc_library"

# The examples through find_package(Kelvora), then through kelvora.pc and
# kelvora-objc.pc.
cmake -S "$root/examples/host" -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
mkdir "$work/pkg-config"
for example in recognise_wav synthesise_online synthesise_offline play_denoised; do
  # shellcheck disable=SC2046  # pkg-config's words are separate arguments
  c++ -std=c++17 -Wall -Wextra -Werror -o "$work/pkg-config/$example" \
    "$root/examples/host/$example.cc" \
    $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs kelvora) -pthread
done
# shellcheck disable=SC2046  # pkg-config's words are separate arguments
g++ -std=c++17 -Wall -Wextra -Werror -x objective-c++ -o "$work/pkg-config/objc_probe" \
  "$root/examples/host/objc_probe.mm" -x none \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs kelvora-objc)
# The installed library, not the build tree's, at run time.
export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
for variant in cmake pkg-config; do
  mkdir "$work/home-objc-$variant"
  probe=$(HOME="$work/home-objc-$variant" "$work/$variant/objc_probe" 2>"$work/objc.err") ||
    { cat "$work/objc.err" >&2; fail "$variant: the Objective-C probe failed: $probe"; }
  [ "$probe" = "objc classes: ok" ] || fail "$variant: the Objective-C probe printed \"$probe\""
done

sentence="Please open the door."
eval "$("$root/testing/speech/loopback_services.sh" --background --folder "$work/speech" \
  "$sentence" "Turn off the light." "How are you doing?")"
services+=("$KELVORA_SPEECH_PID")
ca="$KELVORA_SPEECH_CA_FILE"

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
  recognised=$("$bin/recognise_wav" --host "$KELVORA_SPEECH_ASR_HOST" \
    --port "$KELVORA_SPEECH_ASR_PORT" --ca-file "$ca" \
    --app-id 1400000001 --signature example-signature "$work/speech.wav" 2>"$work/$variant.err") ||
    { cat "$work/$variant.err" >&2; fail "$variant: recognise_wav failed"; }
  [ "$recognised" = "$sentence" ] ||
    fail "$variant: recognise_wav printed \"$recognised\", spoken \"$sentence\""

  output="$work/$variant.wav"
  "$bin/synthesise_online" --url "$KELVORA_SPEECH_TTS_URL" --ca-file "$ca" --app-id 1400000001 \
    --user-id example-user --signature example-signature --voice example-voice \
    --text "The loopback service speaks this sentence." --output "$output" \
    >/dev/null 2>"$work/$variant.err" ||
    { cat "$work/$variant.err" >&2; fail "$variant: synthesise_online failed"; }
done

# The offline packs: the tests' example voice at 16 kHz under the names of
# a voice whose configuration gives its rate, and the example common pack,
# each signed as a deployment signs them, with the test key and with
# another one.
test_key_library="$build/sdk/kelvora/test_verify_key"
for signer in test other; do
  packs="$work/packs-$signer"
  mkdir -p "$packs/voice" "$packs/common"
  for name in config.json encdp.ncnn.tamrelparams encdp.ncnn.tamrelbin flowdec.ncnn.tamrelparams \
              flowdec.ncnn.tamrelbin; do
    cp "$build/testing/tts/made_voices/example-voice/${name/./_16k.}" "$packs/voice/$name"
  done
  cp "$build/testing/tts/made_packs/example/common_resources.bin" "$packs/common/"
  key="$test_key_library/private.pem"
  [ "$signer" = test ] || key="$work/other.pem"
  [ -e "$key" ] || openssl ecparam -name prime256v1 -genkey -noout -out "$key"
  for pack in voice common; do
    # The table's version of the common pack and the voice.
    "$prefix/bin/kelvora_model_pack" --key "$key" --version 2.0 "$packs/$pack" >/dev/null ||
      fail "kelvora_model_pack could not sign the $signer $pack pack"
  done
done
# synthesise_offline VARIANT SIGNER LIBRARY_DIR: its exit code; stderr in
# $work/offline.err.
synthesise_offline() {
  LD_LIBRARY_PATH="$3" "$work/$1/synthesise_offline" --common "$work/packs-$2/common" \
    --voice-pack "$work/packs-$2/voice" --voice shimei --text "$offline_sentence" \
    --output "$work/offline-$1.wav" >/dev/null 2>"$work/offline.err"
}
# The symbols the library's frontend reads the sentence as
# (testing/tts/frontend_example.cc), 128 samples per frame of the voice.
offline_sentence="我有2本书。"
offline_expected=$("$python" - "$build/testing/tts/made_voices/example-voice.frames" <<'PY'
import sys
frames = dict(line.split() for line in open(sys.argv[1], encoding="utf-8"))
symbols = "^ ， _ w o 2 _ y ou 3 _ l iang 2 _ b en 3 _ sh u 1 _ 。 _ $".split()
print(sum(int(frames[s]) for s in symbols) * 128)
PY
)
for variant in cmake pkg-config; do
  synthesise_offline "$variant" test "$test_key_library" ||
    { cat "$work/offline.err" >&2; fail "$variant: synthesise_offline failed"; }
  [ "$(soxi -r "$work/offline-$variant.wav")" = 16000 ] ||
    fail "$variant: offline speech not at 16 kHz"
  samples=$(soxi -s "$work/offline-$variant.wav")
  [ "$samples" = "$offline_expected" ] ||
    fail "$variant: synthesise_offline wrote $samples samples, the voice's frames are $offline_expected"
  for library in "$test_key_library" "$libdir"; do
    if synthesise_offline "$variant" other "$library"; then
      fail "$variant: packs signed with another key were taken ($library)"
    fi
    grep -q "synthesis failed: 102 " "$work/offline.err" ||
      { cat "$work/offline.err" >&2; fail "$variant: a refused pack did not end with 102"; }
  done
done

# The denoise player's input: the spoken sentence in noise, in the player's
# format (48 kHz stereo).
sox "$work/speech.wav" -r 48000 -c 2 "$work/speech48.wav"
sox -n -r 48000 -c 2 -b 16 "$work/noise.wav" synth "$(soxi -D "$work/speech48.wav")" whitenoise vol 0.05
sox -m "$work/speech48.wav" "$work/noise.wav" "$work/noisy.wav"
# The sound played from the first non-zero sample to the last, the input's
# length, and the spoken part's (all in frames at 48 kHz).
sound_lengths() {
  "$python" - "$1" "$work/noisy.wav" "$work/sentence.wav" <<'PY'
import array, sys, wave
def span(path, trim):
    with wave.open(path) as w:
        channels, rate = w.getnchannels(), w.getframerate()
        pcm = array.array("h", w.readframes(w.getnframes()))
    if not trim:
        return len(pcm) // channels * 48000 // rate
    loud = [i // channels for i, v in enumerate(pcm) if v != 0]
    return loud[-1] - loud[0] + 1 if loud else 0
print(span(sys.argv[1], True), span(sys.argv[2], False), span(sys.argv[3], False))
PY
}
# The input also as a network address, from a loopback HTTP server.
mkdir "$work/served"
cp "$work/noisy.wav" "$work/served/"
"$python" -u -m http.server --bind 127.0.0.1 --directory "$work/served" 0 >"$work/http.out" 2>&1 &
services+=($!)
for _ in $(seq 100); do
  http_port=$(sed -n 's/^Serving HTTP on .* port \([0-9]*\) .*/\1/p' "$work/http.out")
  [ -z "$http_port" ] || break
  sleep 0.1
done
[ -n "$http_port" ] || fail "the HTTP server did not start"
# The file denoised through the find_package build, the address unchanged
# through the pkg-config one.
for variant in cmake:1:"$work/noisy.wav" pkg-config:0:"http://127.0.0.1:$http_port/noisy.wav"; do
  IFS=: read -r variant denoiser source <<<"$variant"
  played_file="$work/played-$variant.wav"
  KELVORA_AUDIO_HW_SPEAKER_WAV="$played_file" "$work/$variant/play_denoised" \
    --source "$source" --denoiser "$denoiser" >/dev/null 2>"$work/$variant.err" ||
    { cat "$work/$variant.err" >&2; fail "$variant: play_denoised failed"; }
  read -r played input spoken <<<"$(sound_lengths "$played_file")"
  if [ "$denoiser" = 0 ]; then
    difference=$((played > input ? played - input : input - played))
    [ "$difference" -le 960 ] ||
      fail "$variant: the speaker played $played frames of sound, the input holds $input"
  else
    [ "$played" -ge "$spoken" ] && [ "$played" -le $((input + 960)) ] ||
      fail "$variant: the speaker played $played frames denoised, the input holds $input ($spoken spoken)"
  fi
done

# The synthesis service's streams of both runs, decoded, against the two
# written files.
expected=$("$root/examples/synthesised_samples.sh" "$work/speech/tts/requests.jsonl")
got=0
for variant in cmake pkg-config; do
  [ "$(soxi -r "$work/$variant.wav")" = 48000 ] || fail "$variant: synthesised speech not at 48 kHz"
  got=$((got + $(soxi -s "$work/$variant.wav")))
done
difference=$((got > expected ? got - expected : expected - got))
[ "$difference" -le 4800 ] ||
  fail "synthesised $got samples, the service's streams decode to $expected"
echo "installed examples: passed"
