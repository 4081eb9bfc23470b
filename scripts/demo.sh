#!/usr/bin/env bash
# Builds and runs the SDK's example programs: the tour of the runtime and the
# audio IO service, then the speech section (examples/kelvora_speech_demo.cc)
# against the loopback recognition and synthesis services
# (testing/speech/loopback_services.sh), which run here with a throwaway CA
# in a temporary folder.
#
#   scripts/demo.sh           both programs
#   scripts/demo.sh --check   the denoise player and speech sections only;
#                             fails when the denoised file's length differs
#                             from the input's by more than 100 ms or its
#                             noise floor is not below the unprocessed one's,
#                             when the recognised texts differ from the
#                             spoken sentences, or the synthesised duration
#                             from the service's streams by more than 50 ms
#
# KELVORA_DEMO_BUILD_DIR names a built tree to use as it is (nothing is
# installed or built: the ctest run). KELVORA_DEMO_CANDIDATES replaces the
# recognition service's candidate sentences (one a line).
set -euo pipefail
source "$(dirname "$0")/common.sh"

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi

if [ -n "${KELVORA_DEMO_BUILD_DIR:-}" ]; then
  build="$KELVORA_DEMO_BUILD_DIR"
else
  kelvora_install_packages
  kelvora_build_lane release --target kelvora_demo kelvora_speech_demo
  build="$KELVORA_ROOT/build/release"
fi

if [ "$check" = 0 ]; then
  "$build/examples/kelvora_demo" "$@"
  echo
fi

python=/usr/bin/python3
sentences=("Please open the door." "Turn off the light.")
# The recognition service's candidates: by default its own, which hold these.
candidates=()
if [ -n "${KELVORA_DEMO_CANDIDATES:-}" ]; then
  mapfile -t candidates <<<"$KELVORA_DEMO_CANDIDATES"
fi

# Everything the demo makes goes into one folder of its own, removed at the
# end unless a full demo ran to its end (then it is named, for listening);
# the services are stopped then too.
work=$(mktemp -d -t kelvora_demo.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ "${keep_work:-0}" = 1 ]; then
    echo "The demo's files (synthesised speech, logs): $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

eval "$("$KELVORA_ROOT/testing/speech/loopback_services.sh" --background --folder "$work/speech" \
  "${candidates[@]}")"
pids+=("$KELVORA_SPEECH_PID")

# The speech to recognise: faint noise, the two sentences, pauses.
(
  cd "$work"
  sox -n -r 22050 -c 1 -b 16 lead.wav synth 1 whitenoise vol 0.001
  sox -n -r 22050 -c 1 -b 16 pause.wav trim 0 0.8
  parts=(lead.wav)
  for i in "${!sentences[@]}"; do
    espeak-ng -v en -w "sentence$i.wav" "${sentences[$i]}"
    sox "sentence$i.wav" -r 22050 -c 1 -b 16 "sentence${i}_22k.wav"
    parts+=("sentence${i}_22k.wav" pause.wav)
  done
  sox "${parts[@]}" speech.wav
)

# The SDK's own log lines go to its log files and, from the console, to
# console.log beside them, in the work folder.
mkdir -p "$work/logs"
if ! "$build/examples/kelvora_speech_demo" --ca-file "$KELVORA_SPEECH_CA_FILE" \
  --asr-port "$KELVORA_SPEECH_ASR_PORT" --tts-url "$KELVORA_SPEECH_TTS_URL" \
  --speech "$work/speech.wav" --output "$work/tts.wav" --recognised "$work/recognised.txt" --logs "$work/logs" \
  2>"$work/logs/console.log"; then
  echo "the speech demo failed; the end of its console.log:" >&2
  tail -n 20 "$work/logs/console.log" >&2
  exit 1
fi

if [ "$check" = 0 ]; then
  keep_work=1
  exit 0
fi

failed=0
# The denoise player's section alone, its files in the work folder: the
# denoised output against the input and the unprocessed output.
if ! "$build/examples/kelvora_demo" --denoise-only --denoise-folder "$work" \
  >"$work/denoise.out" 2>&1; then
  echo "check: the denoise player section failed:" >&2
  tail -n 20 "$work/denoise.out" >&2
  failed=1
elif ! "$python" - "$work"/kelvora_demo_{noisy,denoised,unprocessed}.wav <<'PY'; then
import array, sys, wave

def read(path):
    with wave.open(path) as w:
        return w.getframerate(), w.getnchannels(), array.array("h", w.readframes(w.getnframes()))

rate, channels, noisy = read(sys.argv[1])
_, _, denoised = read(sys.argv[2])
_, _, unprocessed = read(sys.argv[3])

def floor(pcm):
    # Mean energy of the quietest fifth of the 20 ms blocks: the pauses.
    block = rate // 50 * channels
    energies = sorted(sum(x * x for x in pcm[i:i + block])
                      for i in range(0, len(pcm) - block + 1, block))
    quiet = energies[:max(1, len(energies) // 5)]
    return sum(quiet) / len(quiet)

problems = []
if abs(len(denoised) - len(noisy)) > rate // 10 * channels:
    problems.append("denoised length %d samples, input %d" % (len(denoised), len(noisy)))
if floor(denoised) >= floor(unprocessed):
    problems.append("noise floor denoised %.0f, unprocessed %.0f"
                    % (floor(denoised), floor(unprocessed)))
for problem in problems:
    print("check: " + problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
  failed=1
fi
mapfile -t recognised <"$work/recognised.txt"
if [ "${recognised[*]:-}" != "${sentences[*]}" ] || [ "${#recognised[@]}" != "${#sentences[@]}" ]; then
  echo "check: recognised texts differ: got [$(printf '"%s" ' "${recognised[@]}")]," \
    "spoken [$(printf '"%s" ' "${sentences[@]}")]" >&2
  failed=1
fi
# The service's streams, decoded, against the written WAV.
expected=$("$KELVORA_ROOT/examples/synthesised_samples.sh" "$work/speech/tts/requests.jsonl")
got=$(soxi -s "$work/tts.wav")
rate=$(soxi -r "$work/tts.wav")
if [ "$rate" != 48000 ] || [ $(((got - expected) * (got > expected ? 1 : -1))) -gt 2400 ]; then
  echo "check: synthesised $got samples at $rate Hz, the service's streams decode to" \
    "$expected samples at 48000 Hz" >&2
  failed=1
fi
[ "$failed" = 0 ] && echo "check: passed"
exit "$failed"
