"""Model packages for tests, made independently of the code under test.

File digests by hashlib, the signed SHA-1 by hashlib, the ECDSA P-256
signature by the `openssl` command line, "sign.dat" written in the protobuf
wire format by hand (field 1 the DER signature, 2 repeated entries {1 name,
2 raw MD5}, 3 the version), archives by Python's zipfile.

  make_model_package.py key PRIVATE_PEM POINT_FILE
      A new P-256 key; POINT_FILE gets its 65-byte uncompressed public point.

  make_model_package.py package SPEC_JSON
      SPEC_JSON holds one SPEC or a list of them (one interpreter start for a
      table of packages). SPEC: {"dir", "key" (private PEM), "version", "files": [{"name", "data"
      (base64), "listed" (default true)}]} and, to make broken packages:
        "hex_digests": true     digests written as 32 hex characters
        "extra_byte": true      one byte after the DER signature in field 1
        "reorder": true         entries reversed after signing
        "omit": [1, 2 or 3]     fields left out
        "pad_to": N             sign.dat filled to N bytes with a field 4
        "digest_out": path      the signed SHA-1, in hex
        "zip": path             also a zip of the package's files and sign.dat
"""

import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile

OPENSSL = "/usr/bin/openssl"


def varint(value):
    out = b""
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out += bytes([byte | 0x80])
        else:
            return out + bytes([byte])


def field(number, payload):
    """A length-delimited field."""
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def make_key(private_path, point_path):
    subprocess.run([OPENSSL, "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out",
                    private_path], check=True, capture_output=True)
    der = subprocess.run([OPENSSL, "ec", "-in", private_path, "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    point = der[-65:]
    assert point[0] == 4
    with open(point_path, "wb") as out:
        out.write(point)


def sign(key_path, digest):
    with tempfile.NamedTemporaryFile() as tbs:
        tbs.write(digest)
        tbs.flush()
        return subprocess.run([OPENSSL, "pkeyutl", "-sign", "-inkey", key_path, "-in", tbs.name],
                              check=True, capture_output=True).stdout


def make_package(spec):
    folder = spec["dir"]
    os.makedirs(folder, exist_ok=True)
    version = spec.get("version", "1.0").encode()
    entries = []
    written = []
    for item in spec["files"]:
        data = base64.b64decode(item.get("data", ""))
        path = os.path.join(folder, item["name"])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
        written.append(item["name"])
        if item.get("listed", True):
            digest = hashlib.md5(data).digest()
            if spec.get("hex_digests"):
                digest = digest.hex().encode()
            entries.append((item["name"].encode(), digest))

    signed = hashlib.sha1(b"".join(name + md5 for name, md5 in entries) + version).digest()
    if "digest_out" in spec:
        with open(spec["digest_out"], "w") as out:
            out.write(signed.hex())
    signature = sign(spec["key"], signed)
    if spec.get("extra_byte"):
        signature += b"\0"
    if spec.get("reorder"):
        entries.reverse()

    omit = set(spec.get("omit", []))
    body = b""
    if 1 not in omit:
        body += field(1, signature)
    if 2 not in omit:
        for name, md5 in entries:
            body += field(2, field(1, name) + field(2, md5))
    if 3 not in omit:
        body += field(3, version)
    if "pad_to" in spec:
        # A field 4 (ignored by readers) whose header and payload fill the rest.
        rest = spec["pad_to"] - len(body)
        payload = next(n for n in range(rest - 2, rest - 12, -1)
                       if 1 + len(varint(n)) + n == rest)
        body += field(4, b"\0" * payload)
    with open(os.path.join(folder, "sign.dat"), "wb") as out:
        out.write(body)

    if "zip" in spec:
        sys.path.insert(0, spec["zip_maker_dir"])
        import make_zip
        members = []
        for name in written + ["sign.dat"]:
            with open(os.path.join(folder, name), "rb") as f:
                members.append({"name": name, "data": base64.b64encode(f.read()).decode()})
        make_zip.make_zip(members, spec["zip"])


def main(argv):
    if argv[1] == "key":
        make_key(argv[2], argv[3])
        return 0
    with open(argv[2]) as f:
        specs = json.load(f)
    for spec in specs if isinstance(specs, list) else [specs]:
        make_package(spec)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
