#!/usr/bin/python3
"""A client of the loopback recognition peer for the peer's own tests, on
Python's websockets and http.client: nothing of ours is on this side.

  asr_peer_client.py JOB.json    (or --serve: peer_client_jobs.py)
with the job {"ca": CA file, "host": H, "port": P, "path": "/asr/v2/...?...",
"headers": [[name, value], ...], "plan": ...}.

Reports on stdout, one JSON object a line:
  {"event": "status", "status": S, "body": B}    plan "probe": the upgrade
                                                 request's answer
  {"event": "tls_error", "message": M}           the TLS handshake failed
  {"event": "open"}
  {"event": "reply", "text": T, "at_ms": ms since open}
  {"event": "pong", "answered": bool}
  {"event": "closed", "code": C, "cause": exception name or null}
  {"event": "done"}
The plan is "probe" or a list of steps run in order:
  {"send_pcm": FILE, "frame_bytes": 1280}  the file in binary frames
  {"send_text": T}
  {"wait_replies": N, "timeout_ms": T}    until N replies in all arrived
  {"wait_final": true, "timeout_ms": T}   until a reply with "final":1
  {"ping": true, "timeout_ms": T}         a ping; reports whether it was answered
  {"wait_close": true, "timeout_ms": T}   until the peer ends the connection
  {"close": true}
  {"abort": true}                         drops the connection without a close
"""

import asyncio
import base64
import http.client
import json
import logging
import os
import ssl
import sys
import time

import websockets

from peer_client_jobs import run_jobs

# Every line this client prints is an event for the test. After a peer's
# reset, frames already handed to TLS before the loss reached the transport
# make asyncio warn "socket.send() raised exception." on its fifth write and
# on: expected there, and no event.
logging.getLogger("asyncio").setLevel(logging.ERROR)


def emit(event):
    sys.stdout.write(json.dumps(event, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def probe(job, context, headers):
    connection = http.client.HTTPSConnection(job["host"], job["port"], context=context,
                                             timeout=10)
    upgrade = {"Upgrade": "websocket", "Connection": "Upgrade",
               "Sec-WebSocket-Key": base64.b64encode(os.urandom(16)).decode(),
               "Sec-WebSocket-Version": "13"}
    connection.request("GET", job["path"], headers={**upgrade, **dict(headers)})
    response = connection.getresponse()
    body = "" if response.status == 101 else response.read().decode(errors="replace")
    emit({"event": "status", "status": response.status, "body": body})


class Session:
    def __init__(self, websocket):
        self.websocket = websocket
        self.replies = []
        self.opened = time.monotonic()
        self.closed = asyncio.Event()
        self.arrived = asyncio.Event()

    async def receive(self):
        try:
            async for message in self.websocket:
                self.replies.append(message)
                emit({"event": "reply", "text": message,
                      "at_ms": int((time.monotonic() - self.opened) * 1000)})
                self.arrived.set()
        except websockets.ConnectionClosed as closed:
            cause = closed.__cause__
            emit({"event": "closed", "code": closed.code,
                  "cause": type(cause).__name__ if cause else None})
        else:
            emit({"event": "closed", "code": self.websocket.close_code, "cause": None})
        self.closed.set()
        self.arrived.set()

    async def wait(self, done, timeout_ms):
        deadline = time.monotonic() + timeout_ms / 1000
        while not done() and not self.closed.is_set():
            self.arrived.clear()
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return
            try:
                await asyncio.wait_for(self.arrived.wait(), remaining)
            except asyncio.TimeoutError:
                return

    def has_final(self):
        for reply in self.replies:
            try:
                if json.loads(reply).get("final") == 1:
                    return True
            except (ValueError, AttributeError):
                pass
        return False


async def run(job, context, headers, plan):
    try:
        websocket = await websockets.connect(
            f"wss://{job['host']}:{job['port']}{job['path']}", ssl=context, extra_headers=headers,
            ping_interval=None, compression=None, open_timeout=20, close_timeout=2)
    except ssl.SSLError as error:
        emit({"event": "tls_error", "message": str(error)})
        return
    except websockets.InvalidStatusCode as error:
        emit({"event": "status", "status": error.status_code, "body": ""})
        return
    emit({"event": "open"})
    session = Session(websocket)
    receiver = asyncio.ensure_future(session.receive())
    for step in plan:
        timeout_ms = step.get("timeout_ms", 10000)
        try:
            if "send_pcm" in step:
                with open(step["send_pcm"], "rb") as f:
                    data = f.read()
                size = step.get("frame_bytes", 1280)
                for i in range(0, len(data), size):
                    # A peer that reset the connection: later writes would
                    # only make asyncio warn on stderr.
                    if websocket.transport.is_closing():
                        break
                    await websocket.send(data[i:i + size])
            elif "send_text" in step:
                await websocket.send(step["send_text"])
            elif "wait_replies" in step:
                await session.wait(lambda: len(session.replies) >= step["wait_replies"],
                                   timeout_ms)
            elif "wait_final" in step:
                await session.wait(session.has_final, timeout_ms)
            elif "ping" in step:
                waiter = await websocket.ping()
                try:
                    await asyncio.wait_for(waiter, timeout_ms / 1000)
                    emit({"event": "pong", "answered": True})
                except asyncio.TimeoutError:
                    emit({"event": "pong", "answered": False})
            elif "wait_close" in step:
                await session.wait(lambda: False, timeout_ms)
            elif "close" in step:
                await websocket.close()
            elif "abort" in step:
                websocket.transport.abort()
                await session.closed.wait()
        except websockets.ConnectionClosed:
            break
    if not session.closed.is_set():
        try:
            await asyncio.wait_for(websocket.close(), 5)
        except asyncio.TimeoutError:  # a peer that stopped reading
            websocket.transport.abort()
    await receiver


def run_job(job_file):
    with open(job_file) as f:
        job = json.load(f)
    context = ssl.create_default_context(cafile=job["ca"])
    headers = [tuple(pair) for pair in job.get("headers", [])]
    plan = job["plan"]
    if plan == "probe":
        try:
            probe(job, context, headers)
        except ssl.SSLError as error:
            emit({"event": "tls_error", "message": str(error)})
    else:
        asyncio.run(run(job, context, headers, plan))
    emit({"event": "done"})


if __name__ == "__main__":
    run_jobs(run_job)
