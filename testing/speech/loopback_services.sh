#!/usr/bin/env bash
# Loopback stand-ins of the speech services, for a host's own trials, the
# demo and the installed examples' check: the recognition service
# (asr_peer.py, which recognises the candidate SENTENCEs it hears) and the
# synthesis service (tts_peer.py, espeak-ng's speech as Ogg Opus), both over
# TLS with a certificate of a throwaway CA made by openssl.
#
#   testing/speech/loopback_services.sh [--folder DIR] [SENTENCE...]
#       prints where they listen and the CA file, then serves until
#       interrupted (Ctrl-C):
#         KELVORA_SPEECH_ASR_HOST=127.0.0.1
#         KELVORA_SPEECH_ASR_PORT=PORT
#         KELVORA_SPEECH_TTS_URL=https://127.0.0.1:PORT
#         KELVORA_SPEECH_CA_FILE=FILE
#   eval "$(testing/speech/loopback_services.sh --background ...)"
#       the same in the background; also sets KELVORA_SPEECH_PID, which
#       `kill "$KELVORA_SPEECH_PID"` stops.
#
# DIR (by default a new temporary folder, removed when they stop) holds the
# certificates, the services' output and what they received (asr/, and
# tts/requests.jsonl with the audio streams sent). Needs the Debian packages
# openssl, python3-websockets, python3-pocketsphinx, pocketsphinx-en-us,
# espeak-ng and opus-tools (scripts/test.sh installs them).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
python=/usr/bin/python3

background=0
folder=""
while [ $# -gt 0 ]; do
  case "$1" in
    --background) background=1 ;;
    --folder) [ $# -ge 2 ] || { echo "--folder needs a folder" >&2; exit 2; }; folder="$2"; shift ;;
    *) break ;;
  esac
  shift
done
sentences=("$@")
[ ${#sentences[@]} -gt 0 ] ||
  sentences=("Please open the door." "Turn off the light." "How are you doing?"
             "The weather is nice today.")
if [ -z "$folder" ]; then
  folder=$(mktemp -d -t kelvora_speech.XXXXXX)
  export KELVORA_SPEECH_REMOVE_FOLDER=1
fi
mkdir -p "$folder"
folder="$(cd "$folder" && pwd)"

if [ "$background" = 1 ]; then
  "$0" --folder "$folder" "${sentences[@]}" >"$folder/services.out" 2>"$folder/services.err" \
    </dev/null &
  pid=$!
  for _ in $(seq 600); do
    if grep -q '^KELVORA_SPEECH_CA_FILE=' "$folder/services.out"; then
      cat "$folder/services.out"
      echo "KELVORA_SPEECH_PID=$pid"
      exit 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$folder/services.err" >&2
  kill "$pid" 2>/dev/null || true
  echo "the loopback speech services did not start" >&2
  exit 1
fi

pids=()
stop() {
  exec 3>&- || true
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ "${KELVORA_SPEECH_REMOVE_FOLDER:-0}" != 1 ] || rm -rf "$folder"
}
trap stop EXIT
trap 'exit 0' INT TERM HUP

# The CA and the services' certificate for 127.0.0.1 and localhost, P-256.
(
  cd "$folder"
  new_key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${new_key[@]}" -days 7 -subj "/CN=Kelvora loopback test CA" \
    -keyout ca.key -out ca.pem 2>/dev/null
  openssl req -new "${new_key[@]}" -subj /CN=localhost -keyout server.key -out server.csr 2>/dev/null
  printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=critical,CA:FALSE" \
    "extendedKeyUsage=serverAuth" >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -days 7 -extfile server.ext \
    -out server.pem 2>/dev/null
)
tls=(--cert "$folder/server.pem" --key "$folder/server.key")

# listening_port NAME PID: the port a service reported on its first
# "listening" line.
listening_port() {
  for _ in $(seq 600); do
    local port
    port=$(sed -n 's/.*"event": *"listening", *"port": *\([0-9]*\).*/\1/p' "$folder/$1.out")
    [ -z "$port" ] || { echo "$port"; return 0; }
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  cat "$folder/$1.err" >&2
  echo "the $1 service did not start" >&2
  return 1
}

mkdir -p "$folder/asr" "$folder/tts" "$folder/tts_cache"
"$python" -c 'import json, sys; print(json.dumps({"replies": "recognise", "sentences": sys.argv[1:]}))' \
  "${sentences[@]}" >"$folder/asr_script.json"
# The recognition service stops at the end of its input: a pipe held open
# while this script runs.
rm -f "$folder/asr.in"
mkfifo "$folder/asr.in"
"$python" -u "$here/asr_peer.py" "${tls[@]}" --script "$folder/asr_script.json" \
  --record "$folder/asr" <"$folder/asr.in" >"$folder/asr.out" 2>"$folder/asr.err" &
pids+=($!)
exec 3>"$folder/asr.in"
asr_port=$(listening_port asr "${pids[-1]}")
echo '{"pieces": 4}' >"$folder/tts_script.json"
"$python" -u "$here/tts_peer.py" --listen "${tls[@]}" --script "$folder/tts_script.json" \
  --record "$folder/tts" --cache "$folder/tts_cache" >"$folder/tts.out" 2>"$folder/tts.err" &
pids+=($!)
tts_port=$(listening_port tts "${pids[-1]}")

echo "KELVORA_SPEECH_ASR_HOST=127.0.0.1"
echo "KELVORA_SPEECH_ASR_PORT=$asr_port"
echo "KELVORA_SPEECH_TTS_URL=https://127.0.0.1:$tts_port"
echo "KELVORA_SPEECH_CA_FILE=$(printf '%q' "$folder/ca.pem")"
# Until interrupted, or until a service ends.
wait -n "${pids[@]}" || true
echo "a loopback speech service ended" >&2
exit 1
