"""Reads a multipart/form-data body with Python's email parser.

Usage: multipart_form_parser.py BODY_FILE CONTENT_TYPE
Prints one JSON object: whether the message is multipart, the parser's
defects, the preamble and epilogue, and per part its name, filename (bytes
as upper-case hex, null when absent), content type and body (hex).
"""
import email.parser
import email.policy
import json
import sys


def to_hex(text):
    if text is None:
        return None
    return text.encode("utf-8").hex().upper()


def main():
    with open(sys.argv[1], "rb") as f:
        body = f.read()
    message = email.parser.BytesParser(policy=email.policy.default).parsebytes(
        b"Content-Type: " + sys.argv[2].encode() + b"\r\n\r\n" + body)
    result = {
        "is_multipart": message.is_multipart(),
        "defects": [type(d).__name__ for d in message.defects],
        "preamble": message.preamble,
        "epilogue": message.epilogue,
        "parts": [],
    }
    if message.is_multipart():
        for part in message.get_payload():
            result["parts"].append({
                "name": to_hex(part.get_param("name", header="content-disposition")),
                "filename": to_hex(part.get_filename()),
                "content_type": part.get_content_type(),
                "body": part.get_payload(decode=True).hex().upper(),
                "defects": [type(d).__name__ for d in part.defects],
            })
    print(json.dumps(result))


if __name__ == "__main__":
    main()
