#!/usr/bin/env bash
# Prints how many 48 kHz samples the audio streams recorded by the loopback
# synthesis service (its requests.jsonl) decode to, by opusdec.
#   examples/synthesised_samples.sh REQUESTS_JSONL
set -euo pipefail
raw=$(mktemp -t kelvora_stream.XXXXXX)
trap 'rm -f "$raw"' EXIT
total=0
while read -r stream; do
  opusdec --quiet --rate 48000 --no-dither "$stream" "$raw"
  total=$((total + $(stat -c %s "$raw") / 2))
done < <(/usr/bin/python3 -c '
import json, sys
for line in open(sys.argv[1]):
    entry = json.loads(line)
    if entry.get("event") == "audio":
        print(entry["audio_file"])' "$1")
echo "$total"
