#!/usr/bin/python3
"""Loopback recognition service for tests, on Python's websockets over TLS.

Listens on 127.0.0.1 at a port the system picks and speaks the service's
side of the recognition protocol: the opening handshake
GET /asr/v2/<app id>?<query> is checked (HTTP 400 with {"rule", "message"}
naming the first broken rule otherwise), every accepted connection is greeted
with {"code":0,"message":"success","voice_id":V}, received audio (16 kHz mono
s16le binary frames) is cut into sentences by 20 ms frame energy, and replies
are text frames of one JSON object.

Options: --cert, --key (TLS), --script FILE (JSON, below), --record DIR
(record.jsonl, and pcm_<id>.raw with each connection's audio byte for byte).

Reports on stdout (and in record.jsonl), one JSON object a line:
  {"event": "listening", "port": P}
  {"event": "handshake", "id": N, "path", "app_id", "query", "host",
   "headers": [[name, value], ...] in order, "accepted": bool,
   "rule" and "message" when refused}
  {"event": "open", "id": N}
  {"event": "frame", "id": N, "kind": "binary"|"text", "size": S,
   "received_ns": CLOCK_MONOTONIC ns, "text": verbatim for text frames}
  {"event": "sent", "id": N, "text": T}       every text frame the peer sends
  {"event": "action", "id": N, "action": A}   a scripted action taken
  {"event": "segment", "id": N, "index": I, "text": T, "heard": H}
                                              a completed sentence; H is what
                                              the decoder heard (recognise)
  {"event": "ping", "id": N}                  a ping of the client, answered
  {"event": "closed", "id": N, "code": the close code or null}

Script (every member optional):
  "replies": "none" (default) | "transcript" | "recognise"
  "sentences": transcript: the spoken sentences in order; recognise: the
      candidate sentences (spoken ones and distractors)
  "speakers": true adds "speaker_segments", two speakers alternating by
      sentence, to completed replies
  "ms_per_char": 50   transcript: expected speech per character, for the
      share of words revealed by interim replies
  "speech_rms": 200, "pause_ms": 300   segmentation: a 20 ms frame is speech
      above that RMS; a pause of pause_ms completes a sentence
  "platform": "mac"   the expected platform field
  "greeting": true, "greeting_delay_ms": 0, "handshake_delay_ms": 0
  "steps": [{"trigger": "connect" | "audio_bytes" | "end" | "delay",
             "bytes": N (audio_bytes), "delay_ms": N (after the trigger),
             "connection": K (only the K-th connection, from 1),
             "action": "text" ("text": T) | "non_json" |
                       "error" ("code", "message") | "final" | "close" |
                       "reset" | "silence"}]
      Each step fires once per connection. Steps that fire on the end
      message replace the automatic completion and "final":1.
Commands on stdin, one JSON object a line:
  {"cmd": "script", "script": {...}}   replaces the script; reported as
                                       {"event": "script"}
  {"cmd": "action", "action": A, ...}  one action on every open connection
"""

import argparse
import asyncio
import http
import json
import logging
import math
import os
import socket
import ssl
import struct
import sys
import tempfile
import threading
import time

import websockets
from websockets.legacy.server import WebSocketServerProtocol

from asr_peer_query import check_handshake, decode
from asr_peer_sentences import (SphinxDecoder, candidate_for, spoken_form, spread_words,
                                written_words)
from peer_refusal import Refusal

FRAME_BYTES = 640  # 20 ms of 16 kHz mono s16le
FRAME_MS = 20
STABLE_FRAMES = 5  # recognise: 100 ms without change before words show

script = {}
record_file = None
record_dir = None
connections = {}
opened = 0
sentence_cursor = 0  # transcript: the next spoken sentence, across connections


def emit(event):
    line = json.dumps(event, ensure_ascii=False) + "\n"
    sys.stdout.write(line)
    sys.stdout.flush()
    if record_file:
        record_file.write(line)
        record_file.flush()


# --- replies -----------------------------------------------------------------


class Replier:
    """Cuts one connection's audio into sentences and answers with results."""

    def __init__(self, connection):
        self.connection = connection
        self.mode = script.get("replies", "none")
        self.speech_rms = script.get("speech_rms", 200)
        self.pause_ms = script.get("pause_ms", 300)
        self.pending = b""
        self.position_ms = 0
        self.index = 0
        self.in_segment = False
        self.preroll = []
        self.decoder = None
        if self.mode == "recognise":
            # Inside the test's own folder when it gave one: a killed peer
            # never removes what it made.
            self.decoder = SphinxDecoder(script.get("sentences", []),
                                         tempfile.mkdtemp(dir=record_dir))

    def feed(self, data):
        self.pending += data
        while len(self.pending) >= FRAME_BYTES:
            frame, self.pending = self.pending[:FRAME_BYTES], self.pending[FRAME_BYTES:]
            self.frame(frame)

    def frame(self, frame):
        samples = struct.unpack(f"<{len(frame) // 2}h", frame)
        rms = math.sqrt(sum(s * s for s in samples) / len(samples))
        speech = rms > self.speech_rms
        start_ms = self.position_ms
        self.position_ms += FRAME_MS
        if not self.in_segment:
            if not speech:
                self.preroll = (self.preroll + [frame])[-10:]
                return
            self.begin(start_ms)
        if self.decoder:
            self.decoder.feed(frame)
        if speech:
            self.speech_ms += FRAME_MS
            self.silence_ms = 0
            self.end_ms = self.position_ms
        else:
            self.silence_ms += FRAME_MS
        if self.silence_ms >= self.pause_ms:
            self.complete()
        else:
            self.interim()

    def begin(self, start_ms):
        self.in_segment = True
        self.start_ms = start_ms
        self.end_ms = start_ms
        self.speech_ms = 0
        self.silence_ms = 0
        self.shown = ""
        self.heard = []
        self.stable_frames = 0
        if self.decoder:
            self.origin_ms = start_ms - FRAME_MS * len(self.preroll)
            self.decoder.start()
            for frame in self.preroll:
                self.decoder.feed(frame)
        self.preroll = []

    def transcript_sentence(self):
        sentences = script.get("sentences", [])
        return sentences[sentence_cursor] if sentence_cursor < len(sentences) else None

    def interim(self):
        if self.mode == "transcript":
            sentence = self.transcript_sentence()
            if sentence is None:
                return
            tokens = written_words(sentence)
            expected_ms = max(1, script.get("ms_per_char", 50) * len(sentence))
            shown = min(len(tokens), len(tokens) * self.speech_ms // expected_ms)
            text = "".join(tokens[:shown]).rstrip()
        elif self.mode == "recognise":
            text = self.recognised_interim()
        else:
            return
        if text and text != self.shown:
            self.shown = text
            self.reply(1, text, None)

    def recognised_interim(self):
        """The candidate's words that the decoder has settled on: a partial
        hypothesis wanders between the grammar's paths, so its last word is
        held back, the rest must stay the same for STABLE_FRAMES frames, and
        an interim text only ever grows."""
        heard = self.decoder.partial()[:-1]
        if heard != self.heard:
            self.heard = heard
            self.stable_frames = 0
        self.stable_frames += 1
        if self.stable_frames < STABLE_FRAMES:
            return ""
        candidate = candidate_for(heard, script.get("sentences", []), whole=False)
        if not candidate:
            return ""
        tokens = written_words(candidate)[:len(heard)]
        shown = written_words(self.shown)
        if [spoken_form(t) for t in tokens[:len(shown)]] != [spoken_form(t) for t in shown]:
            return ""
        return "".join(tokens).rstrip()

    def complete(self):
        global sentence_cursor
        self.in_segment = False
        heard = None
        words = None
        number = self.index
        if self.mode == "transcript":
            text = self.transcript_sentence()
            number = sentence_cursor
            if text is not None:
                sentence_cursor += 1
                words = spread_words(written_words(text), self.start_ms, self.end_ms)
        elif self.mode == "recognise":
            heard, frames = self.decoder.finish()
            candidates = script.get("sentences", [])
            text = candidate_for(heard, candidates, whole=True)
            if text is None:  # the grammar's end was not reached: best prefix
                text = candidate_for(heard, candidates, whole=False)
            if text is not None:
                tokens = written_words(text)
                if len(tokens) == len(frames):
                    words = [{"word": token, "start_time": self.origin_ms + first * 10,
                              "end_time": self.origin_ms + (last + 1) * 10}
                             for token, (first, last) in zip(tokens, frames)]
                else:
                    words = spread_words(tokens, self.start_ms, self.end_ms)
        else:
            return
        emit({"event": "segment", "id": self.connection.id, "index": self.index, "text": text,
              "heard": heard})
        # A fresh decoder for the next sentence, also after one that matched
        # nothing: the used one carries its audio into the next decoding.
        if self.decoder:
            self.decoder.renew()
        if text is None:
            return
        self.reply(2, text, words, speaker=number % 2)
        self.index += 1

    def reply(self, slice_type, text, words, speaker=None):
        result = {"index": self.index, "slice_type": slice_type, "start_time": self.start_ms,
                  "end_time": self.end_ms, "voice_text_str": text}
        if slice_type == 2 and script.get("speakers"):
            result["speaker_segments"] = [{"speaker_id": speaker,
                                           "start_time": self.start_ms,
                                           "end_time": self.end_ms, "text": text}]
        if slice_type == 2 and self.connection.word_info and words is not None:
            result["word_list"] = words
        self.connection.send_json({"code": 0, "message": "success",
                                   "voice_id": self.connection.voice_id, "final": 0,
                                   "result": result})

    def end(self):
        """The end message: completes what is pending, then the last reply."""
        if self.mode == "none":
            return
        if self.in_segment:
            self.complete()
        self.connection.send_json({"code": 0, "message": "success",
                                   "voice_id": self.connection.voice_id, "final": 1})


# --- connections -------------------------------------------------------------


class Connection:
    def __init__(self, peer_id, websocket, values):
        self.id = peer_id
        self.websocket = websocket
        self.voice_id = decode(values.get("voice_id", ""))
        self.word_info = values.get("word_info") == "1"
        self.audio_bytes = 0
        self.silent = False
        self.fired = set()
        self.pcm = open(os.path.join(record_dir, f"pcm_{peer_id}.raw"), "wb") \
            if record_dir else None
        self.replier = Replier(self)

    def send_json(self, reply):
        self.send_text(json.dumps(reply, ensure_ascii=False, separators=(",", ":")))

    def send_text(self, text):
        if self.silent:
            return
        emit({"event": "sent", "id": self.id, "text": text})
        asyncio.ensure_future(self.safe_send(text))

    async def safe_send(self, text):
        try:
            await self.websocket.send(text)
        except websockets.ConnectionClosed:
            pass

    def steps_for(self, trigger):
        for number, step in enumerate(script.get("steps", [])):
            if step.get("trigger") != trigger or number in self.fired:
                continue
            if step.get("connection", self.id) != self.id:
                continue
            if trigger == "audio_bytes" and self.audio_bytes < step.get("bytes", 0):
                continue
            self.fired.add(number)
            yield step

    def fire(self, trigger):
        """Runs the steps due on `trigger`; whether any fired."""
        fired = False
        for step in self.steps_for(trigger):
            fired = True
            delay = step.get("delay_ms", 0)
            if delay:
                asyncio.get_running_loop().call_later(delay / 1000, self.act, step)
            else:
                self.act(step)
        return fired

    def act(self, step):
        action = step.get("action")
        emit({"event": "action", "id": self.id, "action": action})
        if action == "text":
            self.send_text(step.get("text", ""))
        elif action == "non_json":
            self.send_text("this is not json {")
        elif action == "error":
            self.send_json({"code": step.get("code", 4008), "message": step.get("message", "")})
        elif action == "final":
            self.send_json({"code": 0, "message": "success", "voice_id": self.voice_id,
                            "final": 1})
        elif action == "close":
            asyncio.ensure_future(self.websocket.close())
        elif action == "reset":
            sock = self.websocket.transport.get_extra_info("socket")
            if sock is not None:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.websocket.transport.abort()
        elif action == "silence":
            self.silent = True
            self.websocket.transport.pause_reading()

    async def greet(self):
        if script.get("greeting", True):
            delay = script.get("greeting_delay_ms", 0)
            if delay:
                await asyncio.sleep(delay / 1000)
            self.send_json({"code": 0, "message": "success", "voice_id": self.voice_id})
        self.fire("connect")

    def on_message(self, message):
        now = time.monotonic_ns()
        if isinstance(message, bytes):
            emit({"event": "frame", "id": self.id, "kind": "binary", "size": len(message),
                  "received_ns": now})
            if self.pcm:
                self.pcm.write(message)
                self.pcm.flush()
            self.audio_bytes += len(message)
            self.replier.feed(message)
            self.fire("audio_bytes")
            return
        emit({"event": "frame", "id": self.id, "kind": "text",
              "size": len(message.encode()), "received_ns": now, "text": message})
        try:
            parsed = json.loads(message)
        except ValueError:
            return
        if isinstance(parsed, dict) and parsed.get("type") == "end":
            if not self.fire("end"):
                self.replier.end()


class PeerProtocol(WebSocketServerProtocol):
    async def process_request(self, path, request_headers):
        global opened
        opened += 1
        self.peer_id = opened
        delay = script.get("handshake_delay_ms", 0)
        if delay:
            await asyncio.sleep(delay / 1000)
        report = {"event": "handshake", "id": self.peer_id, "path": path,
                  "query": path.partition("?")[2], "host": request_headers.get("Host"),
                  "headers": [[k, v] for k, v in request_headers.raw_items()]}
        try:
            app_id, self.values = check_handshake(path, request_headers,
                                                   script.get("platform", "mac"))
        except Refusal as refusal:
            emit({**report, "accepted": False, "rule": refusal.rule,
                  "message": refusal.message})
            body = json.dumps({"rule": refusal.rule, "message": refusal.message})
            return (http.HTTPStatus.BAD_REQUEST, [("Content-Type", "application/json")],
                    body.encode())
        emit({**report, "accepted": True, "app_id": app_id})
        return None

    async def pong(self, data=b""):
        emit({"event": "ping", "id": getattr(self, "peer_id", 0)})
        await super().pong(data)


async def handler(websocket):
    connection = Connection(websocket.peer_id, websocket, websocket.values)
    connections[connection.id] = connection
    emit({"event": "open", "id": connection.id})
    asyncio.ensure_future(connection.greet())
    connection.fire("delay")
    try:
        async for message in websocket:
            connection.on_message(message)
    except websockets.ConnectionClosed:
        pass
    finally:
        connections.pop(connection.id, None)
        if connection.pcm:
            connection.pcm.close()
        emit({"event": "closed", "id": connection.id, "code": websocket.close_code})


async def run_command(command):
    global script
    if command.get("cmd") == "script":
        script = command.get("script", {})
        emit({"event": "script"})
    elif command.get("cmd") == "action":
        for connection in list(connections.values()):
            connection.act(command)


def read_commands(loop):
    for line in sys.stdin:
        line = line.strip()
        if line:
            asyncio.run_coroutine_threadsafe(run_command(json.loads(line)), loop)
    loop.call_soon_threadsafe(loop.stop)


async def main():
    global script, record_file, record_dir
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--script")
    parser.add_argument("--record")
    args = parser.parse_args()
    if args.script:
        with open(args.script) as f:
            script = json.load(f)
    if args.record:
        record_dir = args.record
        record_file = open(os.path.join(record_dir, "record.jsonl"), "w")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = await websockets.serve(handler, "127.0.0.1", 0, ssl=context,
                                    create_protocol=PeerProtocol, ping_interval=None,
                                    compression=None)
    emit({"event": "listening", "port": server.sockets[0].getsockname()[1]})
    threading.Thread(target=read_commands, args=(asyncio.get_running_loop(),),
                     daemon=True).start()
    await asyncio.Future()


if __name__ == "__main__":
    logging.disable(logging.CRITICAL)
    try:
        asyncio.run(main())
    except RuntimeError:
        pass  # the loop was stopped at the end of stdin
