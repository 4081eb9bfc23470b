"""Random voice configurations written by Python's json module, with the
values Python reads back, and corrupted copies with Python's error offset:
the oracle of the configuration parser's tests.

    model_config_oracle.py SEED COUNT OUT

Each line of OUT is one of
    valid HEX_TEXT HEX_DUMP     the text and the dump of what Python reads
    corrupt HEX_TEXT OFFSET     a text Python refuses at byte OFFSET
The dump lists the configuration's fields, one "name value" per line, in a
fixed order (strings as upper-case hex, floats as the hex of their binary32 bits), then
"speaker HEX_NAME ID" and "phoneme HEX_SYMBOL ID" lines sorted by name.
"""

import json
import random
import re
import struct
import sys

INT_FIELDS = ["num_symbols", "num_speakers", "hidden_channels", "hop_length",
              "long_pad_threshold_frames", "long_pad_target_frames"]
DEFAULTS = {"num_symbols": 0, "num_speakers": 0, "hidden_channels": 192, "hop_length": 0,
            "long_pad_threshold_frames": 0, "long_pad_target_frames": 0}
FLOATS = ["noise_scale", "length_scale", "noise_w"]
ALPHABET = ["a", "b", "z", "_", "^", "$", " ", "\"", "\\", "/", "\n", "\t", "\u00e9",
            "\u4e2d", "\U0001F600", "\u0001", "\u001f", "\u2028", "0", "."]


def random_text(rng, min_length=0):
    return "".join(rng.choice(ALPHABET) for _ in range(rng.randint(min_length, 6)))


def random_float(rng):
    return rng.choice([0.0, 1.0, rng.random(), rng.uniform(0, 10), rng.random() * 1e-5,
                       rng.uniform(1, 3e38), -rng.random()])


def random_value(rng, depth):
    kinds = ["int", "float", "str", "bool", "null"] + (["list", "dict"] if depth < 4 else [])
    kind = rng.choice(kinds)
    if kind == "int":
        return rng.randint(-10**12, 10**12)
    if kind == "float":
        return random_float(rng)
    if kind == "str":
        return random_text(rng)
    if kind == "bool":
        return rng.random() < 0.5
    if kind == "null":
        return None
    if kind == "list":
        return [random_value(rng, depth + 1) for _ in range(rng.randint(0, 3))]
    return {random_text(rng): random_value(rng, depth + 1) for _ in range(rng.randint(0, 3))}


def shuffled(rng, items):
    items = list(items)
    rng.shuffle(items)
    return dict(items)


def random_config(rng):
    config = {"phoneme_type": rng.choice(["mixed", "ipa", random_text(rng)])}
    symbols = {}
    while len(symbols) < rng.randint(1, 12):
        symbols[random_text(rng, 1)] = None
    phonemes = {}
    for symbol in symbols:
        id_ = rng.randint(0, 2**31 - 1) if rng.random() < 0.05 else rng.randint(0, 40)
        if rng.random() < 0.3:
            phonemes[symbol] = [id_] + [random_value(rng, 1) for _ in range(rng.randint(0, 2))]
        else:
            phonemes[symbol] = id_
    config["phoneme_id_map"] = phonemes
    config["speaker_id_map"] = {random_text(rng, 1): rng.randint(0, 2**31 - 1)
                                for _ in range(rng.randint(0, 3))}
    audio = {"sample_rate": rng.choice([16000, 22050, 24000, -5, 2**31 - 1, -2**31])}
    for _ in range(rng.randint(0, 2)):
        audio[random_text(rng, 1) + "x"] = random_value(rng, 1)
    config["audio"] = shuffled(rng, audio.items())
    inference = {name: random_float(rng) for name in FLOATS if rng.random() < 0.9}
    for _ in range(rng.randint(0, 2)):
        inference[random_text(rng, 1) + "y"] = random_value(rng, 1)
    config["inference"] = shuffled(rng, inference.items())
    for name in INT_FIELDS:
        if rng.random() < 0.85:
            config[name] = rng.randint(-2**31, 2**31 - 1) if rng.random() < 0.2 else rng.randint(0, 9000)
    for _ in range(rng.randint(0, 3)):
        config["unknown " + random_text(rng)] = random_value(rng, 0)
    return shuffled(rng, config.items())


def write(rng, config):
    return json.dumps(config, ensure_ascii=rng.random() < 0.5,
                      indent=rng.choice([None, None, 0, 1, 2, "\t", " \r\n"]),
                      separators=rng.choice([(",", ":"), (", ", ": "), (" ,\t", " :\n"),
                                             (",\r\n", "\t:\t")]))


def float_bits(value):
    return "%08x" % struct.unpack("<I", struct.pack("<f", value))[0]


def dump(config):
    lines = ["phoneme_type " + config.get("phoneme_type", "").encode().hex().upper()]
    lines.append("sample_rate %d" % config.get("audio", {}).get("sample_rate", 0))
    for name in INT_FIELDS:
        lines.append("%s %d" % (name, config.get(name, DEFAULTS[name])))
    for name in FLOATS:
        lines.append("%s %s" % (name, float_bits(config.get("inference", {}).get(name, -1.0))))
    for name, id_ in sorted((n.encode().hex().upper(), i) for n, i in config["speaker_id_map"].items()):
        lines.append("speaker %s %d" % (name, id_))
    phonemes = []
    for symbol, value in config["phoneme_id_map"].items():
        phonemes.append((symbol.encode().hex().upper(), value[0] if isinstance(value, list) else value))
    for symbol, id_ in sorted(phonemes):
        lines.append("phoneme %s %d" % (symbol, id_))
    return "\n".join(lines) + "\n"


def refusal_offset(text):
    """Python's error offset in bytes, or None when it reads the text."""
    def no_constants(name):
        raise ValueError(name)
    try:
        json.loads(text, parse_constant=no_constants)
        return None
    except json.JSONDecodeError as error:
        return len(text[:error.pos].encode())
    except ValueError:
        return None


# Integers with leading zeros, which the configuration's grammar allows and
# JSON does not.
LEADING_ZEROS = re.compile(r"(?<=[:\[,\s])(-?)0+(?=\d)")


def corrupt(rng, text):
    at = rng.randrange(len(text) + 1)
    byte = rng.choice(list("{}[],:\"\\0123456789-.eE tnfx") + ["\u0001"])
    kind = rng.choice(["replace", "insert", "delete"])
    if kind == "insert" or at == len(text):
        return text[:at] + byte + text[at:]
    if kind == "replace":
        return text[:at] + byte + text[at + 1:]
    return text[:at] + text[at + 1:]


def main(argv):
    rng = random.Random(int(argv[1]))
    count = int(argv[2])
    with open(argv[3], "w") as out:
        for _ in range(count):
            text = write(rng, random_config(rng))
            data = text.encode()
            out.write("valid %s %s\n" % (data.hex(), dump(json.loads(text)).encode().hex()))
            while True:
                broken = corrupt(rng, text)
                offset = refusal_offset(broken)
                if offset is None:
                    continue
                if refusal_offset(LEADING_ZEROS.sub(r"\1", broken)) is None:
                    continue
                out.write("corrupt %s %d\n" % (broken.encode().hex(), offset))
                break
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
