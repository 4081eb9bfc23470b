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
"""

import argparse
import email.parser
import email.policy
import json
import socket
import ssl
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


def main():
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
