#!/usr/bin/python3
"""Makes the zip fixtures of the CDN configuration with Python's zipfile.

  make_cdn_archive.py SPEC_JSON
      A zip from SPEC's "entries" (each {"name", "text"} with an optional
      "link": true for a symbolic link whose target is the text), written to
      SPEC's "out". Entries are deflated unless SPEC has "stored": true.
      (The tests encipher it with testing/net/rsa_block_signer.h.)
      SPEC_JSON may also hold a list of SPECs: one interpreter start for a
      table of archives.
"""
import io
import json
import sys
import zipfile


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


def main():
    with open(sys.argv[1]) as spec_file:
        specs = json.load(spec_file)
    for spec in specs if isinstance(specs, list) else [specs]:
        body = make_zip(spec["entries"],
                        zipfile.ZIP_STORED if spec.get("stored") else zipfile.ZIP_DEFLATED)
        with open(spec["out"], "wb") as out:
            out.write(body)


if __name__ == "__main__":
    main()
