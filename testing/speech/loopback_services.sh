# The loopback recognition and synthesis services of the speech tests, for
# the shell scripts that run a host program against them. Sourced:
#
#   loopback_services_start WORK CERT KEY
#     starts asr_peer.py with the script WORK/asr_script.json (record in
#     WORK/asr; it stops at the end of its input, a pipe held open on
#     descriptor 3) and tts_peer.py --listen with WORK/tts_script.json
#     (record in WORK/tts, cache in WORK/tts_cache), both over TLS with the
#     certificate and key given; their output and errors go to
#     WORK/{asr,tts}.{out,err}. Sets asr_port and tts_port; fails, with the
#     service's errors, when one does not come up.
#   loopback_services_stop
#     ends both; does nothing when none runs.

loopback_services_pids=()

# loopback_service_port WORK NAME PID: the port the service reported on its
# first "listening" line.
loopback_service_port() {
  local work="$1" name="$2" pid="$3" port
  for _ in $(seq 600); do
    port=$(sed -n 's/.*"event": *"listening", *"port": *\([0-9]*\).*/\1/p' "$work/$name.out")
    if [ -n "$port" ]; then
      echo "$port"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the $name service did not start:" >&2
  cat "$work/$name.err" >&2
  return 1
}

loopback_services_start() {
  local work="$1" tls=(--cert "$2" --key "$3") speech
  speech="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  mkdir -p "$work/asr" "$work/tts" "$work/tts_cache"
  # Read for the ports before a service may have opened them.
  touch "$work/asr.out" "$work/tts.out"
  mkfifo "$work/asr.in"
  /usr/bin/python3 -u "$speech/asr_peer.py" "${tls[@]}" --script "$work/asr_script.json" \
    --record "$work/asr" <"$work/asr.in" >"$work/asr.out" 2>"$work/asr.err" &
  loopback_services_pids+=($!)
  exec 3>"$work/asr.in"
  asr_port=$(loopback_service_port "$work" asr "${loopback_services_pids[-1]}") || return 1
  /usr/bin/python3 -u "$speech/tts_peer.py" --listen "${tls[@]}" \
    --script "$work/tts_script.json" --record "$work/tts" --cache "$work/tts_cache" \
    >"$work/tts.out" 2>"$work/tts.err" &
  loopback_services_pids+=($!)
  tts_port=$(loopback_service_port "$work" tts "${loopback_services_pids[-1]}") || return 1
}

loopback_services_stop() {
  exec 3>&- || true
  local pid
  for pid in "${loopback_services_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  loopback_services_pids=()
}
