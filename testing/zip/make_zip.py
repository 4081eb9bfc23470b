"""Zip archives for tests, made by Python's zipfile (independent of minizip).

    make_zip.py SPEC_JSON

SPEC is {"out": path, "entries": [...]}, or a list of such objects for a
table of archives (one interpreter start for all of them); each entry is {"name", "data"
(base64)} with optional "stored": true (no compression; deflated otherwise)
and "link": true (a Unix symbolic link whose target is the data). A name
ending in "/" is a folder entry.
"""

import base64
import json
import sys
import zipfile


def make_zip(entries, out_path):
    with zipfile.ZipFile(out_path, "w") as archive:
        for entry in entries:
            info = zipfile.ZipInfo(entry["name"])
            info.compress_type = zipfile.ZIP_STORED if entry.get("stored") else zipfile.ZIP_DEFLATED
            if entry.get("link"):
                info.create_system = 3
                info.external_attr = 0o120777 << 16
            elif entry["name"].endswith("/"):
                info.create_system = 3
                info.external_attr = (0o40755 << 16) | 0x10
            archive.writestr(info, base64.b64decode(entry.get("data", "")))


def main(argv):
    with open(argv[1]) as f:
        specs = json.load(f)
    for spec in specs if isinstance(specs, list) else [specs]:
        make_zip(spec["entries"], spec["out"])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
