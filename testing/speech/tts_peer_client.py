#!/usr/bin/python3
"""A client of the loopback synthesis service for the service's own tests, on
Python's http.client over TLS: nothing of ours is on this side.

  tts_peer_client.py JOB.json    (or --serve: peer_client_jobs.py)
with the job {"ca": CA file, "port": P, "path": P, "method": "POST",
"body_object": {...} written by json.dumps as "dump" says ("sorted":
sort_keys and no white space, "unsorted": keys in reverse order, "spaced":
sorted with ", " and ": "), or "raw_body": text; "timeout_ms": read time-out}.

Prints one JSON object: {"alpn": the protocol TLS agreed, "status": S,
"headers": [[name, value], ...], "body": base64 of the body as read,
"first_byte_ms": from the request to the status line, "reads": [[ms, bytes],
...] each read of the body, "error": the exception that ended the exchange,
"ConnectionResetError" when the connection was reset, or null}.
"""

import base64
import http.client
import json
import socket
import ssl
import sys
import time

from peer_client_jobs import run_jobs

TCP_CLOSE = 7  # tcp_info's state after a reset


def tcp_state(sock):
    try:
        return sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0]
    except OSError:
        return None


def body_text(job):
    if "raw_body" in job:
        return job["raw_body"]
    body = job["body_object"]
    dump = job.get("dump", "sorted")
    if dump == "unsorted":
        return json.dumps(dict(reversed(sorted(body.items()))), separators=(",", ":"))
    if dump == "spaced":
        return json.dumps(body, sort_keys=True, separators=(", ", ": "))
    return json.dumps(body, sort_keys=True, separators=(",", ":"))


def run_job(job_file):
    with open(job_file) as f:
        job = json.load(f)
    context = ssl.create_default_context(cafile=job["ca"])
    context.set_alpn_protocols(["h2", "http/1.1"])
    timeout = job.get("timeout_ms", 10000) / 1000
    result = {"alpn": None, "status": None, "headers": [], "body": "", "first_byte_ms": None,
              "reads": [], "error": None}
    body = bytearray()
    connection = http.client.HTTPSConnection("127.0.0.1", job["port"], context=context,
                                             timeout=timeout)
    try:
        connection.connect()
        result["alpn"] = connection.sock.selected_alpn_protocol()
        start = time.monotonic()
        connection.request(job.get("method", "POST"), job.get("path", "/tts?contenttype=json"),
                           body=body_text(job).encode(),
                           headers={"Content-Type": "application/json",
                                    "Accept": "text/event-stream"})
        response = connection.getresponse()
        result["first_byte_ms"] = int((time.monotonic() - start) * 1000)
        result["status"] = response.status
        result["headers"] = [[k, v] for k, v in response.getheaders()]
        while True:
            data = response.read1(65536)
            if not data:
                break
            body.extend(data)
            result["reads"].append([int((time.monotonic() - start) * 1000), len(data)])
    except (OSError, http.client.HTTPException) as error:
        result["error"] = "timeout" if isinstance(error, socket.timeout) \
            else type(error).__name__
    # Python's TLS layer reports a reset as an early end of the stream; the
    # kernel knows better: a reset leaves the connection closed, a peer's
    # orderly close leaves it waiting for our own.
    if connection.sock is not None and tcp_state(connection.sock) == TCP_CLOSE:
        result["error"] = "ConnectionResetError"
    result["body"] = base64.b64encode(bytes(body)).decode()
    print(json.dumps(result))


if __name__ == "__main__":
    run_jobs(run_job)
