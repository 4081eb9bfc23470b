#!/usr/bin/python3
"""Loopback HTTP(S) server for the HTTP client's tests, on Python's http.server.

Serves on the listening socket it inherits as file descriptor 3 (the test
binds it on 127.0.0.1), over TLS with --cert/--key. Paths:
  /echo...              200, JSON {"method", "path", "headers", "body"}
  /status/N             status N with the body "status N"
  /stall                never answers
  /bytes/N              200 with N bytes (byte i is i % 251), written in 16 KiB pieces
  /redirect/K           302 to /redirect/K-1 (relative); /redirect/0 answers 200 "done"
  /redirect_to?url=U    302 to U
  /upload               parses a multipart/form-data body with the email package:
                        JSON {"content_type", "content_length", "body_size",
                              "parts": [{"name", "filename", "content_type", "data"}]}
                        (data as hex); a body that is not multipart gives
                        "parts": [] and "raw" (hex)
  /last_upload          the answer of the last /upload, or null
  /files/NAME           200 with the file NAME of the --files folder and its length;
                        ?chunked: chunked, without a length; ?stall: the head with the
                        length, then nothing; a missing file or a NAME with "/" gives 404
  /range/NAME           the file NAME of the --files folder (or the generated resource
                        "generated_4g.wav") with Range: "Range: bytes=a-b" or "bytes=a-"
                        gives 206 with "Content-Range: bytes a-b/size" (416 past the end),
                        no Range the whole file with 200 and its length. Query switches:
                        ?ignore_range     200 with the whole file whatever was asked
                        ?close_after=N    the connection closes before byte N of the
                                          resource would be sent (a short body)
                        ?status=N         status N with the body "status N" instead
                        ?delay_ms=N       waits N ms before answering
                        ?extra=N          N more bytes after the range than it announces
                        "generated_4g.wav": a 48 kHz stereo 16-bit WAV whose header
                        announces 4294967256 data bytes (just under the 32-bit limit), a
                        1 kHz sine of amplitude 8000 on both channels made on the fly
"""

import argparse
import email.parser
import email.policy
import json
import math
import re
import socket
import ssl
import struct
import sys
import time
import os
import urllib.parse
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

last_upload = None
last_upload_lock = threading.Lock()
files_dir = None
FILE_PIECE = 65536


# The generated resource of /range/: a WAV header announcing a data size just
# under the 32-bit limit (48 kHz, stereo, 16-bit), then a 1 kHz sine of
# amplitude 8000 on both channels, made on the fly: 48 frames per period.
GENERATED_NAME = "generated_4g.wav"
GENERATED_DATA = 4294967256
GENERATED_SIZE = 44 + GENERATED_DATA
GENERATED_HEADER = (b"RIFF" + struct.pack("<I", 36 + GENERATED_DATA) + b"WAVEfmt "
                    + struct.pack("<IHHIIHH", 16, 1, 2, 48000, 192000, 4, 16)
                    + b"data" + struct.pack("<I", GENERATED_DATA))
GENERATED_PERIOD = b"".join(
    struct.pack("<hh", v, v) for v in
    (round(8000 * math.sin(2 * math.pi * n / 48)) for n in range(48)))


def generated_bytes(offset, count):
    out = b""
    if offset < 44:
        out = GENERATED_HEADER[offset:offset + count]
        count -= len(out)
        offset += len(out)
    if count > 0:
        phase = (offset - 44) % len(GENERATED_PERIOD)
        repeats = (phase + count) // len(GENERATED_PERIOD) + 1
        out += (GENERATED_PERIOD * repeats)[phase:phase + count]
    return out


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()

    def log_message(self, format, *args):
        pass

    def reply(self, status, body, content_type="text/plain", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length > 0 else b""

    def handle_any(self):
        path = self.path
        body = self.read_body()
        if path.startswith("/echo"):
            answer = {
                "method": self.command,
                "path": path,
                "headers": {name: value for name, value in self.headers.items()},
                "body": body.decode("latin-1"),
            }
            self.reply(200, json.dumps(answer).encode(), "application/json")
        elif path.startswith("/status/"):
            status = int(path[len("/status/"):])
            self.reply(status, f"status {status}".encode())
        elif path.startswith("/stall"):
            time.sleep(60)
        elif path.startswith("/bytes/"):
            size = int(path[len("/bytes/"):].split("?")[0])
            data = bytes(i % 251 for i in range(size))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            for start in range(0, size, 16384):
                self.wfile.write(data[start:start + 16384])
                self.wfile.flush()
        elif path.startswith("/files/"):
            self.serve_file(path[len("/files/"):])
        elif path.startswith("/range/"):
            self.serve_range(path[len("/range/"):])
        elif path.startswith("/redirect/"):
            left = int(path[len("/redirect/"):])
            if left == 0:
                self.reply(200, b"done")
            else:
                self.reply(302, b"", headers=[("Location", f"/redirect/{left - 1}")])
        elif path.startswith("/redirect_to"):
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query)
            self.reply(302, b"", headers=[("Location", query["url"][0])])
        elif path.startswith("/upload"):
            global last_upload
            answer = json.dumps(self.parse_upload(body)).encode()
            with last_upload_lock:
                last_upload = answer
            self.reply(200, answer, "application/json")
        elif path.startswith("/last_upload"):
            with last_upload_lock:
                answer = last_upload
            self.reply(200, answer if answer is not None else b"null", "application/json")
        else:
            self.reply(404, b"not found")

    def serve_file(self, target):
        name, _, mode = target.partition("?")
        name = urllib.parse.unquote(name)
        path = os.path.join(files_dir, name) if files_dir else None
        if (not path or not name or "/" in name or name in (".", "..")
                or not os.path.isfile(path)):
            self.reply(404, b"not found")
            return
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        self.wfile.flush()
        if mode == "stall":
            time.sleep(60)
            return
        with open(path, "rb") as source:
            while True:
                piece = source.read(FILE_PIECE)
                if not piece:
                    break
                if mode == "chunked":
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                else:
                    self.wfile.write(piece)
                self.wfile.flush()
        if mode == "chunked":
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()

    def serve_range(self, target):
        name, _, query = target.partition("?")
        name = urllib.parse.unquote(name)
        options = urllib.parse.parse_qs(query, keep_blank_values=True)
        if "delay_ms" in options:
            time.sleep(int(options["delay_ms"][0]) / 1000.0)
        if "status" in options:
            status = int(options["status"][0])
            self.reply(status, f"status {status}".encode())
            return
        if name == GENERATED_NAME:
            self.send_range(GENERATED_SIZE, generated_bytes, options)
            return
        path = os.path.join(files_dir, name) if files_dir else None
        if (not path or not name or "/" in name or name in (".", "..")
                or not os.path.isfile(path)):
            self.reply(404, b"not found")
            return
        with open(path, "rb") as source:
            def read(offset, count):
                source.seek(offset)
                return source.read(count)
            self.send_range(os.path.getsize(path), read, options)

    def send_range(self, size, read, options):
        first, last, partial = 0, size - 1, False
        wanted = self.headers.get("Range")
        match = re.fullmatch(r"bytes=(\d+)-(\d*)", wanted.strip()) if wanted else None
        if match and "ignore_range" not in options:
            first = int(match.group(1))
            if match.group(2):
                last = min(int(match.group(2)), size - 1)
            if first >= size or last < first:
                self.reply(416, b"", headers=[("Content-Range", f"bytes */{size}")])
                return
            partial = True
        extra = int(options["extra"][0]) if "extra" in options else 0
        close_after = int(options["close_after"][0]) if "close_after" in options else None
        end = min(last + 1 + extra, size)
        self.send_response(206 if partial else 200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Accept-Ranges", "bytes")
        if partial:
            self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
        self.send_header("Content-Length", str(end - first))
        self.end_headers()
        offset = first
        while offset < end:
            count = min(FILE_PIECE, end - offset)
            if close_after is not None:
                count = min(count, close_after - offset)
                if count <= 0:
                    break
            try:
                self.wfile.write(read(offset, count))
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                break
            offset += count
        if offset < end:
            self.close_connection = True

    def parse_upload(self, body):
        content_type = self.headers.get("Content-Type", "")
        answer = {
            "content_type": content_type,
            "content_length": self.headers.get("Content-Length", ""),
            "body_size": len(body),
            "parts": [],
        }
        if not content_type.startswith("multipart/form-data"):
            answer["raw"] = body.hex()
            return answer
        head = f"Content-Type: {content_type}\r\nMIME-Version: 1.0\r\n\r\n".encode()
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
        answer["defects"] = [str(defect) for defect in message.defects]
        for part in message.iter_parts():
            answer["parts"].append({
                "name": part.get_param("name", header="content-disposition"),
                "filename": part.get_filename(),
                "content_type": part.get_content_type(),
                "data": part.get_payload(decode=True).hex(),
            })
        return answer

    do_GET = handle_any
    do_POST = handle_any
    do_PUT = handle_any
    do_DELETE = handle_any
    do_HEAD = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # failed handshakes and dropped connections are expected


def exit_with_parent():
    # A test process that dies (a death test's child, a crash) never stops its
    # peer: the peer goes when its parent does.
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)


def main():
    threading.Thread(target=exit_with_parent, daemon=True).start()
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--files")
    args = parser.parse_args()
    global files_dir
    files_dir = args.files
    listener = socket.socket(fileno=3)
    server = Server(listener.getsockname(), Handler, bind_and_activate=False)
    server.socket.close()
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        listener = context.wrap_socket(listener, server_side=True,
                                       do_handshake_on_connect=False)
    server.socket = listener
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
