#!/usr/bin/python3
"""The CDN of the end-to-end tests: Python's http.server on 127.0.0.1.

  cdn_config_test_server.py FOLDER

Serves GET /NAME with the bytes of FOLDER/NAME and, when FOLDER/NAME.modified
exists, its text as "Last-Modified"; a request whose "If-Modified-Since" is
that text gets 304. Every request is appended to FOLDER/requests.log as one
JSON line {"path", "if_modified_since"} (null when absent). The chosen port is
written to FOLDER/port once the server listens.
"""
import http.server
import json
import os
import sys

FOLDER = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        since = self.headers.get("If-Modified-Since")
        with open(os.path.join(FOLDER, "requests.log"), "a") as log:
            log.write(json.dumps({"path": self.path, "if_modified_since": since}) + "\n")
        name = os.path.basename(self.path)
        path = os.path.join(FOLDER, name)
        if not name or not os.path.isfile(path):
            self.send_error(404)
            return
        modified = None
        if os.path.isfile(path + ".modified"):
            with open(path + ".modified") as text:
                modified = text.read()
        if modified is not None and since == modified:
            self.send_response(304)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as body_file:
            body = body_file.read()
        self.send_response(200)
        if modified is not None:
            self.send_header("Last-Modified", modified)
        self.send_header("Content-Type", "application/zip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    port_file = os.path.join(FOLDER, "port")
    with open(port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
