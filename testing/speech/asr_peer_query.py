"""The opening handshake of the loopback recognition service: the path
/asr/v2/<app id>, the query's fields in order and their encoding, and the
credentials in the headers."""

import time
import urllib.parse

from peer_refusal import Refusal

UNRESERVED = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")
UPPER_HEX = set("0123456789ABCDEF")
PROTECTED = ("secretid", "timestamp", "expired", "nonce", "signature", "platform",
             "version", "voice_id", "language", "voice_format")
LEADING = ("platform", "version", "secretid", "timestamp", "expired", "nonce",
           "signature", "voice_format", "voice_id")
TIMESTAMP_SLACK_S = 60


def canonical_encoding(text):
    """True when every byte outside the unreserved set is %XX, upper case."""
    i = 0
    while i < len(text):
        if text[i] == "%":
            if len(text) < i + 3 or not set(text[i + 1:i + 3]) <= UPPER_HEX:
                return False
            i += 3
        elif text[i] in UNRESERVED:
            i += 1
        else:
            return False
    return True


def decode(text):
    return urllib.parse.unquote_to_bytes(text).decode("utf-8", errors="replace")


def check_handshake(path, headers, platform):
    """The app id and the query's fields; raises Refusal on the first broken
    rule. `platform` is the expected platform field."""
    prefix = "/asr/v2/"
    target, _, query = path.partition("?")
    if not target.startswith(prefix) or len(target) == len(prefix):
        raise Refusal("path", "path must be /asr/v2/<app id>")
    app_id = target[len(prefix):]
    if not query:
        raise Refusal("field_order", "no query")
    pairs = []
    for piece in query.split("&"):
        if not piece:
            raise Refusal("field_order", "empty field")
        key, _, value = piece.partition("=")
        if not canonical_encoding(key) or not canonical_encoding(value):
            raise Refusal("percent_encoding", f"field {key!r} is not percent-encoded "
                          "in upper case over the unreserved set")
        pairs.append((key, value))
    keys = [key for key, _ in pairs]
    for key in PROTECTED:
        if keys.count(key) > 1:
            raise Refusal("duplicate_key", f"{key} given {keys.count(key)} times")
    expected = LEADING + (("language",) if "language" in keys else ())
    if tuple(keys[:len(expected)]) != expected:
        raise Refusal("field_order", f"fields must begin {','.join(expected)}; "
                      f"got {','.join(keys[:len(expected)])}")
    rest = keys[len(expected):]
    for key in ("engine_model_type", "needvad"):
        if key not in rest:
            raise Refusal("field_order", f"{key} missing")
    if "word_info" in rest and (rest.index("word_info") != len(rest) - 1):
        raise Refusal("word_info", "word_info must be the last field")
    values = dict(pairs)
    if "word_info" in values and values["word_info"] != "1":
        raise Refusal("word_info", "word_info must be 1")
    if "language" in values and not values["language"]:
        raise Refusal("language", "language must be left out when empty")
    if values["platform"] != platform:
        raise Refusal("platform", f"platform {values['platform']!r}")
    if not values["version"]:
        raise Refusal("version", "empty version")
    if values["voice_format"] != "1":
        raise Refusal("voice_format", "voice_format must be 1")
    if decode(values["signature"]) != headers.get("X-PEMZ-UserSig"):
        raise Refusal("signature", "signature differs from X-PEMZ-UserSig")
    secret_id = decode(values["secretid"])
    if secret_id != app_id or secret_id != headers.get("X-PEMZ-SdkAppId"):
        raise Refusal("secretid", "secretid, the path's app id and X-PEMZ-SdkAppId differ")
    for key in ("timestamp", "expired", "nonce"):
        if not values[key].isdigit():
            raise Refusal(key, f"{key} is not a decimal number")
    timestamp = int(values["timestamp"])
    if int(values["expired"]) - timestamp != 86400:
        raise Refusal("expired", "expired - timestamp must be 86400")
    if abs(timestamp - time.time()) > TIMESTAMP_SLACK_S:
        raise Refusal("timestamp", "timestamp too far from now")
    if not 1 <= int(values["nonce"]) <= 1000000000:
        raise Refusal("nonce", "nonce must be in 1..1000000000")
    return app_id, values
