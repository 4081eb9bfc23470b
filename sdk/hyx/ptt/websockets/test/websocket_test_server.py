#!/usr/bin/python3
"""Loopback WebSocket server for the client's tests, on Python's websockets.

Listens on 127.0.0.1 at a port the system picks (TLS with --cert/--key) and
reports on stdout, one JSON object a line:
  {"event": "listening", "port": P}
  {"event": "open", "id": N, "path": "/p?q", "headers": {lower-case name: value}}
  {"event": "message", "id": N, "kind": "text"|"binary", "size": S,
   "data": text or hex, "received_ns": CLOCK_MONOTONIC ns}
  {"event": "ping", "id": N}            a ping of the client, answered
  {"event": "closed", "id": N, "code": the client's close code or null}
Commands on stdin, one JSON object a line, apply to every open connection:
  {"cmd": "send", "kind": "text"|"binary", "data": text or hex}
  {"cmd": "send_fragments", "kind": "text"|"binary", "parts": [text or hex, ...]}
                        one message in as many frames as parts
  {"cmd": "send_generated", "size": S}
                        one binary message of S bytes, byte i = (i * 7) % 256
  {"cmd": "send_frame", "opcode": O, "fin": true|false, "data": hex}
                        one raw frame, unchecked (invalid UTF-8 text included)
  {"cmd": "freeze"}     stop reading: no more pongs or messages
  {"cmd": "close"}      close with a close frame
The request path picks a behaviour:
  /reject...            refuse the upgrade: 403 with a JSON body
  /reject_slow...       the same, the body 300 ms after the head
  /close_at_once...     close right after the handshake
  /silent...            read nothing after the handshake
"""

import argparse
import asyncio
import http
import json
import logging
import ssl
import sys
import threading
import time

import websockets
from websockets.legacy.server import WebSocketServerProtocol

REJECT_BODY = b'{"code":4001,"message":"signature rejected"}\n'

connections = {}
opened = 0


def emit(event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


class PeerProtocol(WebSocketServerProtocol):
    raw_reply_sent = False

    async def process_request(self, path, request_headers):
        if path.startswith("/reject_slow"):
            head = (
                "HTTP/1.1 403 Forbidden\r\n"
                "Content-Type: application/json\r\n"
                f"Content-Length: {len(REJECT_BODY)}\r\n"
                "Connection: close\r\n\r\n"
            )
            self.transport.write(head.encode())
            await asyncio.sleep(0.3)
            self.transport.write(REJECT_BODY)
            self.raw_reply_sent = True
            return http.HTTPStatus.FORBIDDEN, [], b""
        if path.startswith("/reject"):
            return (
                http.HTTPStatus.FORBIDDEN,
                [("Content-Type", "application/json")],
                REJECT_BODY,
            )
        return None

    def write_http_response(self, status, headers, body=None):
        if not self.raw_reply_sent:
            super().write_http_response(status, headers, body)

    async def pong(self, data=b""):
        emit({"event": "ping", "id": getattr(self, "peer_id", 0)})
        await super().pong(data)


async def handler(websocket):
    global opened
    opened += 1
    peer_id = opened
    websocket.peer_id = peer_id
    connections[peer_id] = websocket
    emit(
        {
            "event": "open",
            "id": peer_id,
            "path": websocket.path,
            "headers": {k.lower(): v for k, v in websocket.request_headers.raw_items()},
        }
    )
    try:
        if websocket.path.startswith("/close_at_once"):
            await websocket.close()
            return
        if websocket.path.startswith("/silent"):
            websocket.transport.pause_reading()
        async for message in websocket:
            now = time.monotonic_ns()
            if isinstance(message, bytes):
                kind, data = "binary", message.hex()
            else:
                kind, data = "text", message
            emit(
                {
                    "event": "message",
                    "id": peer_id,
                    "kind": kind,
                    "size": len(message),
                    "data": data,
                    "received_ns": now,
                }
            )
    except websockets.ConnectionClosed:
        pass
    finally:
        connections.pop(peer_id, None)
        emit({"event": "closed", "id": peer_id, "code": websocket.close_code})


async def run_command(command):
    for websocket in list(connections.values()):
        if command["cmd"] == "send":
            if command.get("kind") == "binary":
                payload = bytes.fromhex(command["data"])
            else:
                payload = command["data"]
            await websocket.send(payload)
        elif command["cmd"] == "send_fragments":
            if command.get("kind") == "binary":
                parts = [bytes.fromhex(part) for part in command["parts"]]
            else:
                parts = list(command["parts"])
            await websocket.send(parts)
        elif command["cmd"] == "send_generated":
            await websocket.send(bytes((i * 7) % 256 for i in range(command["size"])))
        elif command["cmd"] == "send_frame":
            await websocket.write_frame(
                command.get("fin", True), command["opcode"], bytes.fromhex(command["data"])
            )
        elif command["cmd"] == "freeze":
            websocket.transport.pause_reading()
        elif command["cmd"] == "close":
            await websocket.close()


def read_commands(loop):
    for line in sys.stdin:
        line = line.strip()
        if line:
            asyncio.run_coroutine_threadsafe(run_command(json.loads(line)), loop)
    loop.call_soon_threadsafe(loop.stop)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    server = await websockets.serve(
        handler,
        "127.0.0.1",
        0,
        ssl=context,
        create_protocol=PeerProtocol,
        ping_interval=None,
        compression=None,
    )
    emit({"event": "listening", "port": server.sockets[0].getsockname()[1]})
    threading.Thread(target=read_commands, args=(asyncio.get_running_loop(),), daemon=True).start()
    await asyncio.Future()


if __name__ == "__main__":
    logging.disable(logging.CRITICAL)
    try:
        asyncio.run(main())
    except RuntimeError:
        pass  # the loop was stopped at the end of stdin
