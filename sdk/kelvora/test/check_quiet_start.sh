#!/usr/bin/env bash
# Runs the quiet-start probe under strace in a fresh home: fails when it
# writes to standard error, or connects a socket or reads the resolver's
# files (a host name looked up) — none of the placeholder hosts of the
# built-in tables may be tried.
#   sdk/kelvora/test/check_quiet_start.sh PROBE
set -euo pipefail
probe="$1"
work=$(mktemp -d -t kelvora_quiet_start.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"
sox -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth 1 sine 440 vol 0.1
env -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_CONFIG_HOME HOME="$work/home" \
  strace -f -qq -e trace=connect,open,openat -o "$work/trace" "$probe" "$work/tone.wav" 2>"$work/stderr"

failed=0
if [ -s "$work/stderr" ]; then
  echo "quiet start: the probe wrote to standard error:" >&2
  head -n 20 "$work/stderr" >&2
  failed=1
fi
if grep -E 'connect\(|/etc/(hosts|resolv\.conf|gai\.conf)' "$work/trace" >"$work/contacts"; then
  echo "quiet start: the probe contacted or looked up a host:" >&2
  head -n 20 "$work/contacts" >&2
  failed=1
fi
[ "$failed" = 0 ] && echo "quiet start: nothing on standard error, no host contacted"
exit "$failed"
