#!/usr/bin/python3
"""Makes the test fixtures of the CDN configuration with independent tools.

  make_cdn_archive.py key PRIVATE_PEM PUBLIC_BASE64
      A new RSA-1024 key by the `openssl` command line; PUBLIC_BASE64 gets the
      base64 text (one line) of its PEM "PUBLIC KEY", the form the
      configuration takes its key in.

  make_cdn_archive.py archive SPEC_JSON
      A zip made by Python's zipfile from SPEC's "entries" (each {"name",
      "text"} with an optional "link": true for a symbolic link whose target
      is the text), written to SPEC's "out". With SPEC's "key" (a private PEM
      of "bits" bits) the zip is cut into pieces of bits/8 - 11 bytes and each
      is signed with PKCS #1 v1.5 padding (block type 1) by `openssl rsautl`,
      the blocks joined in order. Entries are deflated unless SPEC has
      "stored": true.
"""
import base64
import io
import json
import subprocess
import sys
import zipfile

OPENSSL = "/usr/bin/openssl"


def make_key(private_path, public_path):
    subprocess.run([OPENSSL, "genrsa", "-out", private_path, "1024"], check=True,
                   capture_output=True)
    pem = subprocess.run([OPENSSL, "rsa", "-in", private_path, "-pubout"], check=True,
                         capture_output=True).stdout
    with open(public_path, "w") as out:
        out.write(base64.b64encode(pem).decode("ascii"))


def make_zip(entries, method):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as archive:
        for entry in entries:
            info = zipfile.ZipInfo(entry["name"])
            info.compress_type = method
            if entry.get("link"):
                info.create_system = 3
                info.external_attr = 0o120777 << 16
            archive.writestr(info, entry["text"].encode("utf-8"))
    return data.getvalue()


def encipher(plain, key_path, bits):
    piece = bits // 8 - 11
    blocks = []
    for start in range(0, len(plain), piece):
        blocks.append(subprocess.run(
            [OPENSSL, "rsautl", "-sign", "-pkcs", "-inkey", key_path],
            input=plain[start:start + piece], check=True, capture_output=True).stdout)
    return b"".join(blocks)


def main():
    if sys.argv[1] == "key":
        make_key(sys.argv[2], sys.argv[3])
        return
    with open(sys.argv[2]) as spec_file:
        spec = json.load(spec_file)
    body = make_zip(spec["entries"],
                    zipfile.ZIP_STORED if spec.get("stored") else zipfile.ZIP_DEFLATED)
    if "key" in spec:
        body = encipher(body, spec["key"], spec.get("bits", 1024))
    with open(spec["out"], "wb") as out:
        out.write(body)


if __name__ == "__main__":
    main()
