#!/usr/bin/env bash
# Runs the quiet-start probe under strace in a fresh home, with a whole
# recognition and online synthesis session against the loopback services and
# 10 s after them: fails when it writes to standard error, when its log
# callback receives a line, when it reads the resolver's files or sends a DNS
# query (a host name looked up), or when it connects anywhere but the two
# services — none of the placeholder hosts of the built-in tables may be
# tried. Prints the names looked up and the bytes on standard error.
#   sdk/kelvora/test/check_quiet_start.sh PROBE
set -euo pipefail
probe="$1"
root="$(cd "$(dirname "$0")/../../.." && pwd)"
python=/usr/bin/python3
work=$(mktemp -d -t kelvora_quiet_start.XXXXXX)
KELVORA_SPEECH_PID=""
trap '[ -z "$KELVORA_SPEECH_PID" ] || kill "$KELVORA_SPEECH_PID" 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/home"
sox -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth 1 sine 440 vol 0.1
# A second of "speech" between pauses, as the recognition service cuts it.
sox -n -r 16000 -c 1 -b 16 "$work/speech.wav" synth 1 sine 300 vol 0.3 pad 0.5 0.8
eval "$("$root/testing/speech/loopback_services.sh" --background --folder "$work/services")"
asr_port="$KELVORA_SPEECH_ASR_PORT"
tts_port="${KELVORA_SPEECH_TTS_URL##*:}"

failed=0
env -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_CONFIG_HOME HOME="$work/home" \
  strace -f -qq -x -s 1024 -e trace=connect,sendto,sendmmsg,close,open,openat -o "$work/trace" \
  "$probe" "$work/tone.wav" "$asr_port" "$KELVORA_SPEECH_TTS_URL" "$KELVORA_SPEECH_CA_FILE" \
  "$work/speech.wav" >"$work/stdout" 2>"$work/stderr" || {
    echo "quiet start: the probe failed:" >&2
    cat "$work/stdout" >&2
    failed=1
  }
grep '^callback lines' "$work/stdout" || true
grep -q '^callback lines at level Error: 0 ' "$work/stdout" || {
  echo "quiet start: the log callback received lines at level Error:" >&2
  grep '^first callback line' "$work/stdout" >&2 || true
  failed=1
}
echo "bytes on standard error: $(stat -c %s "$work/stderr")"
if [ -s "$work/stderr" ]; then
  echo "quiet start: the probe wrote to standard error:" >&2
  head -n 20 "$work/stderr" >&2
  failed=1
fi

# The trace: resolver files read, DNS queries (sockets connected to port 53)
# and their names, and connections to anything but the two services.
"$python" - "$work/trace" "$asr_port" "$tts_port" <<'EOF' || failed=1
import codecs, re, sys

trace, ports = sys.argv[1], {int(p) for p in sys.argv[2:]}
resolver_files = re.compile(r'"/etc/(hosts|resolv\.conf|gai\.conf|nsswitch\.conf)"')
connect = re.compile(r'connect\((\d+), \{sa_family=(\w+)(.*?)\}')
inet = re.compile(r'htons\((\d+)\), (?:sin_addr=inet_addr|inet_pton\(AF_INET6)\("([^"]+)"')
send = re.compile(r'(sendto|sendmmsg)\((\d+),')
close = re.compile(r'close\((\d+)\)')
strings = re.compile(r'"((?:[^"\\]|\\.)*)"')


def query_name(packet):
    # The question of a DNS query: 12 bytes of head, then length-prefixed labels.
    labels, at = [], 12
    while at < len(packet) and packet[at]:
        labels.append(packet[at + 1:at + 1 + packet[at]].decode('ascii', 'replace'))
        at += 1 + packet[at]
    return '.'.join(labels)


dns_sockets, names, packets, files, contacts = set(), [], 0, set(), []
for line in open(trace, encoding='ascii', errors='replace'):
    if m := resolver_files.search(line):
        files.add(m.group(0))
    if m := connect.search(line):
        fd, family, rest = int(m.group(1)), m.group(2), m.group(3)
        if a := inet.search(rest):
            port, address = int(a.group(1)), a.group(2)
            if port == 53:
                dns_sockets.add(fd)
            elif not (address == '127.0.0.1' and port in ports):
                contacts.append(line.strip())
        elif family != 'AF_UNSPEC':
            contacts.append(line.strip())
    elif (m := send.search(line)) and int(m.group(2)) in dns_sockets:
        for text in strings.findall(line):
            packet = codecs.escape_decode(text.encode('ascii'))[0]
            if len(packet) > 12:
                packets += 1
                names.append(query_name(packet))
    elif (m := close.search(line)) and '<unfinished' not in line:
        dns_sockets.discard(int(m.group(1)))

print(f'names looked up: {len(set(names))} {sorted(set(names))} '
      f'({packets} DNS packets; resolver files read: {sorted(files) or "none"})')
for line in contacts[:20]:
    print(f'quiet start: contacted: {line}', file=sys.stderr)
sys.exit(1 if names or files or contacts else 0)
EOF
if [ "$failed" = 0 ]; then
  echo "quiet start: nothing on standard error or to the log callback, no host looked up or" \
       "contacted but the services"
fi
exit "$failed"
