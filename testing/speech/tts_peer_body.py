"""The request body of the loopback synthesis service: one compact JSON
object, keys in ascending byte order at every level, with the members of a
synthesis request."""

import json
import re

from peer_refusal import Refusal

REQUEST_ID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
AUDIO_FORMAT = {"Format": "opus", "SampleRate": 16000}


def outside_strings(text):
    """The characters of a JSON text that lie outside its strings."""
    inside = False
    escaped = False
    for char in text:
        if inside:
            if escaped:
                escaped = False
            elif char == "\\":
                escaped = True
            elif char == '"':
                inside = False
        elif char == '"':
            inside = True
        else:
            yield char


def sorted_pairs(pairs):
    keys = [key.encode() for key, _ in pairs]
    if keys != sorted(keys) or len(set(keys)) != len(keys):
        raise Refusal("sorted_keys", f"keys not in ascending byte order: "
                      f"{[key for key, _ in pairs]}")
    return dict(pairs)


def reject_constant(name):
    raise Refusal("json", f"{name} is not JSON")


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def check_body(raw):
    """The parsed request; raises Refusal on the first broken rule."""
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        raise Refusal("json", "body is not UTF-8")
    if any(char in " \t\r\n" for char in outside_strings(text)):
        raise Refusal("compact", "white space outside strings")
    try:
        body = json.loads(text, object_pairs_hook=sorted_pairs,
                          parse_constant=reject_constant)
    except Refusal:
        raise
    except ValueError as error:
        raise Refusal("json", str(error))
    if not isinstance(body, dict):
        raise Refusal("json", "body is not an object")
    rules = [
        ("Action", lambda v: v == "TextToSpeechSSE"),
        ("Version", lambda v: v == "2019-07-22"),
        ("AlignmentMode", lambda v: is_int(v) and v == 1),
        ("AudioFormat", lambda v: v == AUDIO_FORMAT and is_int(v["SampleRate"])),
        ("RequestId", lambda v: isinstance(v, str) and REQUEST_ID.match(v)),
        ("SdkAppId", lambda v: is_int(v) and -2**31 <= v < 2**31),
        ("UserID", lambda v: isinstance(v, str) and v),
        ("UserSig", lambda v: isinstance(v, str) and v),
        ("Text", lambda v: isinstance(v, str)),
        ("Voice", lambda v: isinstance(v, dict) and isinstance(v.get("VoiceId"), str)
         and is_number(v.get("Speed"))),
    ]
    for key, valid in rules:
        if key not in body or not valid(body[key]):
            raise Refusal(key, f"{key} missing or wrong: {body.get(key)!r}")
    return body
