"""Decodes byte strings with Python's strict UTF-8 codec, for the decoder's tests.

Reads one hex-encoded byte string per line of argv[1] and writes one line per
input to argv[2]: "ok" or "err <index of the first bad byte>", followed by the
code points decoded before any fault as "<hex code point>:<offset>:<length>".
"""
import sys


def describe(data):
    try:
        text = data.decode("utf-8", "strict")
        status = "ok"
    except UnicodeDecodeError as error:
        text = data[: error.start].decode("utf-8", "strict")
        status = "err %d" % error.start
    fields = [status]
    offset = 0
    for char in text:
        length = len(char.encode("utf-8"))
        fields.append("%x:%d:%d" % (ord(char), offset, length))
        offset += length
    return " ".join(fields)


def main():
    with open(sys.argv[1]) as source, open(sys.argv[2], "w") as sink:
        for line in source:
            sink.write(describe(bytes.fromhex(line.strip())) + "\n")


if __name__ == "__main__":
    main()
