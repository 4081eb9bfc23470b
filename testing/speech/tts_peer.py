#!/usr/bin/python3
"""Loopback online synthesis service for tests, on Python's http.server.

Serves HTTPS (HTTP/1.1 only: ALPN offers http/1.1, never h2) on the listening
socket it inherits as file descriptor 3 (the test binds it on 127.0.0.1).
POST /tts?contenttype=json takes a synthesis request (tts_peer_body.py
checks it; a broken rule gives 400 with {"rule", "message"}), speaks "Text"
with espeak-ng, encodes it with opusenc (20 ms frames, pre-skip 312, end
trimmed by the last granule position, stream serial 1; cached per text in
the --cache folder) and answers with server-sent events whose "Audio"
members carry the Ogg Opus bytes cut at arbitrary boundaries:
  {"Type":"audio","Seq":n,"IsEnd":false,"ChunkId":"chunk-n","Audio":"<base64>"}
the last one with "IsEnd":true.

Options: --cert, --key, --script FILE (JSON, read again for every connection
and request), --record DIR (requests.jsonl), --cache DIR, --listen (bind
127.0.0.1 at a port the system picks instead of taking descriptor 3, and
report {"event": "listening", "port": P} on stdout).

Record, one JSON object a line:
  {"event": "request", "n": N, "method", "path", "headers": [[name, value], ...]
   in order, "body": the raw body, "accepted": bool, "rule" when refused,
   "scenario" when accepted}
  {"event": "answered", "n": N, "status": S, "events": events sent,
   "event_ms": [when each event was written, ms after the response head],
   "outcome": "complete" | "stalled" | "reset" | "closed"}
  {"event": "audio", "n": N, "audio_file": the Ogg Opus file whose bytes the
   events carry, "audio_bytes": [how many of its bytes each event carries]}
   written before the answer's head
  {"event": "tls_stall"}

Script (every member optional):
  "pieces": 4            Ogg bytes cut into this many audio events
  "cut_seed": 1          seed of the cut points
  "end_audio": true      the IsEnd event carries the last piece; false: a
                         separate IsEnd event without "Audio" follows
  "opus_file": FILE      stands in for espeak-ng and opusenc
  "framing": {"line_end": "\\n" | "\\r\\n" | "\\r", "event_line": true,
              "comments": false, "data_space": true, "chunked": true,
              "final_blank": true}
  "content_type": "text/event-stream"   of a success
  "ttfb_ms": 0, "event_delay_ms": 0
  scenarios: "stall_after": N | "reset_after": N (events sent first) |
             "error_event": {"after": N, "code", "message"} |
             "business_error": {"code", "message", "request_id",
                                "shape": "response" | "error" | "top",
                                "status": 200} |
             "http_status": S with "body" (and "content_type", else
                                             text/plain) |
             "corrupt_audio": N (event N's "Audio" is not base64) |
             "no_content_type": true |
             "redirect": "same" | "http" (307 to this path over https or
                                         over plain http) |
             "long_line": true (a 2 MiB data line without a line end) |
             "tls_stall": true (the TLS handshake of a connection never
                                completes)
  "requests": [{...}, ...]   overrides for the first, second, ... request
  "texts": {"<text>": {...}} overrides for requests of that text
"""

import argparse
import base64
import hashlib
import json
import os
import random
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from peer_refusal import Refusal
from tts_peer_body import check_body

TTS_PATH = "/tts?contenttype=json"
LONG_LINE_BYTES = 2 * 1024 * 1024
RESET_GRACE_S = 0.2
SCENARIOS = ("stall_after", "reset_after", "error_event", "business_error", "http_status",
             "corrupt_audio", "no_content_type", "redirect", "long_line")

script_file = None
record_file = None
cache_dir = None
lock = threading.Lock()
requests_seen = 0


def record(entry):
    if record_file is None:
        return
    with lock:
        record_file.write(json.dumps(entry, ensure_ascii=False) + "\n")
        record_file.flush()


def load_script():
    if not script_file:
        return {}
    try:
        with open(script_file) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def options_for(script, number, text):
    options = {k: v for k, v in script.items() if k not in ("requests", "texts")}
    by_number = script.get("requests", [])
    for override in (by_number[number - 1] if number <= len(by_number) else None,
                     script.get("texts", {}).get(text)):
        if override:
            options.update(override)
    return options


def spoken_opus(text, options):
    """The Ogg Opus file of `text`, rendered once per text."""
    if options.get("opus_file"):
        return options["opus_file"]
    name = hashlib.sha256(text.encode()).hexdigest() + ".opus"
    path = os.path.join(cache_dir, name)
    with lock:
        if not os.path.exists(path):
            with tempfile.TemporaryDirectory(dir=cache_dir) as folder:
                wav = os.path.join(folder, "speech.wav")
                opus = os.path.join(folder, name)
                subprocess.run(["/usr/bin/espeak-ng", "-v", "en", "-w", wav, "--stdin"],
                               input=text.encode(), check=True, capture_output=True)
                subprocess.run(["/usr/bin/opusenc", "--quiet", "--serial", "1", wav, opus],
                               check=True, capture_output=True)
                os.rename(opus, path)
    return path


def cut(data, pieces, seed):
    pieces = max(1, min(pieces, len(data)))
    points = sorted(random.Random(seed).sample(range(1, len(data)), pieces - 1)) \
        if len(data) > 1 else []
    bounds = [0] + points + [len(data)]
    return [data[a:b] for a, b in zip(bounds, bounds[1:])]


def audio_events(data, options):
    pieces = cut(data, options.get("pieces", 4), options.get("cut_seed", 1))
    end_audio = options.get("end_audio", True)
    events = []
    for n, piece in enumerate(pieces):
        events.append({"Type": "audio", "Seq": n,
                       "IsEnd": end_audio and n == len(pieces) - 1,
                       "ChunkId": f"chunk-{n}", "Audio": base64.b64encode(piece).decode()})
    if not end_audio:
        n = len(pieces)
        events.append({"Type": "audio", "Seq": n, "IsEnd": True, "ChunkId": f"chunk-{n}"})
    return events


def business_error_body(error):
    code = {"Code": error.get("code", ""), "Message": error.get("message", "")}
    request_id = error.get("request_id", "req-1")
    shape = error.get("shape", "response")
    if shape == "response":
        return {"Response": {"Error": code, "RequestId": request_id}}
    if shape == "error":
        return {"Error": code, "RequestId": request_id}
    return {**code, "RequestId": request_id}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Each event goes out at once, as a streaming service sends it.
    disable_nagle_algorithm = True
    stalled = False
    number = 0

    def setup(self):
        self.script = load_script()
        if self.script.get("tls_stall"):
            self.stall_tls()
        else:
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError):
                self.stalled = True
        super().setup()

    def stall_tls(self):
        """Reads the client's handshake bytes and never answers them."""
        record({"event": "tls_stall"})
        self.stalled = True
        plain = socket.socket(fileno=os.dup(self.request.fileno()))
        try:
            while plain.recv(4096):
                pass
        except OSError:
            pass
        finally:
            plain.close()

    def handle(self):
        if not self.stalled:
            super().handle()

    def log_message(self, format, *args):
        pass

    def reply(self, status, body, content_type, headers=()):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def refuse(self, status, rule, message):
        self.reply(status, json.dumps({"rule": rule, "message": message}).encode(),
                   "application/json")

    def do_GET(self):
        self.refuse(405, "method", "POST only")

    def do_POST(self):
        global requests_seen
        with lock:
            requests_seen += 1
            self.number = requests_seen
        raw = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        entry = {"event": "request", "n": self.number, "method": self.command,
                 "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                 "body": raw.decode("utf-8", errors="replace")}
        try:
            if self.path != TTS_PATH:
                raise Refusal("path", f"not {TTS_PATH}")
            body = check_body(raw)
        except Refusal as refusal:
            record({**entry, "accepted": False, "rule": refusal.rule})
            self.refuse(404 if refusal.rule == "path" else 400, refusal.rule, refusal.message)
            return
        options = options_for(self.script, self.number, body["Text"])
        scenario = next((name for name in SCENARIOS if name in options), "speak")
        record({**entry, "accepted": True, "scenario": scenario})
        self.answer(body, options)

    def answered(self, status, events, outcome, event_ms=()):
        """Recorded before the answer's last step, so that a client that saw
        the end finds it in the record."""
        record({"event": "answered", "n": self.number, "status": status, "events": events,
                "event_ms": list(event_ms), "outcome": outcome})

    def answer(self, body, options):
        time.sleep(options.get("ttfb_ms", 0) / 1000)
        if "redirect" in options:
            scheme = "https" if options["redirect"] == "same" else "http"
            port = self.server.server_address[1]
            self.answered(307, 0, "complete")
            self.reply(307, b"", None, [("Location", f"{scheme}://127.0.0.1:{port}{TTS_PATH}")])
        elif "http_status" in options:
            self.answered(options["http_status"], 0, "complete")
            self.reply(options["http_status"], options.get("body", "").encode(),
                       options.get("content_type", "text/plain"))
        elif "business_error" in options:
            error = options["business_error"]
            self.answered(error.get("status", 200), 0, "complete")
            self.reply(error.get("status", 200), json.dumps(business_error_body(error)).encode(),
                       "application/json")
        else:
            self.stream(body, options)

    def stream(self, body, options):
        framing = {"line_end": "\n", "event_line": True, "comments": False, "data_space": True,
                   "chunked": True, "final_blank": True, **options.get("framing", {})}
        audio_file = None if options.get("long_line") else spoken_opus(body["Text"], options)
        events = []
        if audio_file:
            with open(audio_file, "rb") as f:
                events = audio_events(f.read(), options)
        if audio_file:
            record({"event": "audio", "n": self.number, "audio_file": audio_file,
                    "audio_bytes": [len(base64.b64decode(event.get("Audio", "")))
                                    for event in events]})
        corrupt = options.get("corrupt_audio")
        if corrupt is not None and corrupt < len(events):
            events[corrupt]["Audio"] = "*" + events[corrupt]["Audio"][1:]
        if "error_event" in options:
            error = options["error_event"]
            events = events[:error.get("after", 0)]
            events.append({"Type": "error", "Error": {"Code": error.get("code", ""),
                                                      "Message": error.get("message", "")}})
        self.send_response(200)
        if not options.get("no_content_type"):
            self.send_header("Content-Type", options.get("content_type", "text/event-stream"))
        self.send_header("Cache-Control", "no-cache")
        if framing["chunked"]:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        head_sent = time.monotonic()
        event_ms = []
        outcome = "complete" if framing["chunked"] else "closed"
        for sent, event in enumerate(events):
            if options.get("stall_after") == sent:
                self.answered(200, sent, "stalled", event_ms)
                self.wait_until_client_goes()
                return
            if options.get("reset_after") == sent:
                self.answered(200, sent, "reset", event_ms)
                self.reset()
                return
            if sent:
                time.sleep(options.get("event_delay_ms", 0) / 1000)
            event_ms.append(int((time.monotonic() - head_sent) * 1000))
            last = sent == len(events) - 1
            if last:
                self.answered(200, len(events), outcome, event_ms)
            self.write(self.frame(event, framing, last), framing)
        if options.get("long_line"):
            self.answered(200, 0, outcome)
            self.write(b"data: " + b"x" * LONG_LINE_BYTES, framing)
        if framing["chunked"]:
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        else:
            self.close_connection = True

    @staticmethod
    def frame(event, framing, last):
        eol = framing["line_end"]
        lines = [": keep the stream alive"] if framing["comments"] else []
        if framing["event_line"]:
            lines.append("event: " + event["Type"])
        data = json.dumps(event, separators=(",", ":"))
        lines.append(("data: " if framing["data_space"] else "data:") + data)
        text = eol.join(lines) + eol
        if not last or framing["final_blank"]:
            text += eol
        return text.encode()

    def write(self, data, framing):
        if framing["chunked"]:
            data = f"{len(data):x}\r\n".encode() + data + b"\r\n"
        self.wfile.write(data)
        self.wfile.flush()

    def wait_until_client_goes(self):
        self.close_connection = True
        try:
            while self.request.recv(4096):
                pass
        except OSError:
            pass

    def reset(self):
        """A TCP reset, once the client has had time to read what was sent."""
        self.close_connection = True
        time.sleep(RESET_GRACE_S)
        self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        # The handler's files hold the socket open; its descriptor goes now.
        os.close(self.request.detach())


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # resets, refused handshakes and dropped connections are expected


def main():
    global script_file, record_file, cache_dir
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--script")
    parser.add_argument("--record")
    parser.add_argument("--cache", required=True)
    parser.add_argument("--listen", action="store_true")
    args = parser.parse_args()
    script_file = args.script
    cache_dir = args.cache
    if args.record:
        record_file = open(os.path.join(args.record, "requests.jsonl"), "a")
    if args.listen:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        print(json.dumps({"event": "listening", "port": listener.getsockname()[1]}), flush=True)
    else:
        listener = socket.socket(fileno=3)
    server = Server(listener.getsockname(), Handler, bind_and_activate=False)
    server.socket.close()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["http/1.1"])
    server.socket = context.wrap_socket(listener, server_side=True,
                                        do_handshake_on_connect=False)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
