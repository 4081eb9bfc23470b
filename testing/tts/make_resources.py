"""Enciphered common resource archives for tests, independent of our code
(Python's zipfile, hashlib and Debian's python3-cryptography AES-GCM).

    make_resources.py RECIPE_JSON

RECIPE_JSON holds one recipe or a list of them (one interpreter start for a
whole table of archives). A recipe is a JSON object:
  "out"        the archive file to write (required)
  "key_seed", "iv_seed"  16 hex digits each (required): key = SHA-256 of the
               key seed, IV = the first 12 bytes of SHA-256 of the IV seed
  "sections"   [[id, base64 data], ...] in file order; default: the 16
               required sections, the pack manifest (id 1) as the format
               asks and small filler data in the others
  "pack_manifest"  true: the pack manifest (id 1) as the format asks goes
               before the given "sections"
  "filler_bytes"  N: the last default section grows by N bytes of
               compressible filler (for sizeable packs)
  "pack_patches"  [[offset, width, delta], ...]: adds delta to the
               little-endian unsigned field of width 1, 2, 4 or 8 bytes at
               that offset of the pack, modulo its range (for broken headers
               and directories: the header is at 0, entry i at 32 + 32 * i)
  "pack_stored"   true: the pack entry is stored, not deflated
  "pack_out"   also write the pack there
  "entries"    further zip entries, as testing/zip/make_zip.py takes them
               (after the pack, which is "common_resources.pack" unless
               "no_pack" is true)
  "encrypted_flag"  true: every entry marked encrypted (flag bit 0)
  "corrupt_crc"     true: every entry's recorded CRC-32 changed
  "strip"      true (default): a 32-byte head and a 73-byte tail around the zip
  "plaintext"  base64: encipher exactly these bytes instead (no pack, no zip)

The pack: header "COMNRES1", version 1, header size 32, file size, section
count, directory offset 32; 32-byte directory entries {id, format 1, offset,
size, reserved 0, reserved 0}; the sections back to back.
"""

import base64
import hashlib
import json
import os
import struct
import sys
import tempfile

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "zip"))
from make_zip import make_zip  # noqa: E402

REQUIRED_IDS = [0x1, 0x10001, 0x10002, 0x10003, 0x10004, 0x10005, 0x10006, 0x10007,
                0x20001, 0x20002, 0x20003, 0x20004, 0x20005, 0x20006, 0x20007, 0x2000A]


def length_prefixed(text):
    data = text.encode()
    return struct.pack("<I", len(data)) + data


PACK_MANIFEST = length_prefixed("kelvora-common-resources") + \
    length_prefixed("common_resources.pack/v1")


def default_sections():
    sections = []
    for section_id in REQUIRED_IDS:
        if section_id == 0x1:
            data = PACK_MANIFEST
        else:
            data = struct.pack("<I", section_id) + bytes(range(section_id % 200 + 1))
        sections.append((section_id, data))
    return sections


def make_pack(sections):
    count = len(sections)
    offset = 32 + 32 * count
    directory = b""
    for section_id, data in sections:
        directory += struct.pack("<IIQQII", section_id, 1, offset, len(data), 0, 0)
        offset += len(data)
    header = b"COMNRES1" + struct.pack("<IIQII", 1, 32, offset, count, 32)
    return header + directory + b"".join(data for _, data in sections)


def patch_pack(pack, patches):
    data = bytearray(pack)
    formats = {1: "<B", 2: "<H", 4: "<I", 8: "<Q"}
    for offset, width, delta in patches:
        value = struct.unpack_from(formats[width], data, offset)[0]
        struct.pack_into(formats[width], data, offset, (value + delta) % (1 << (8 * width)))
    return bytes(data)


def patch_headers(archive, local_offset, central_offset, mask):
    """XORs `mask` into a field of every local and central file header."""
    data = bytearray(archive)
    for signature, offset in ((b"PK\x03\x04", local_offset), (b"PK\x01\x02", central_offset)):
        at = data.find(signature)
        while at >= 0:
            data[at + offset] ^= mask
            at = data.find(signature, at + 4)
    return bytes(data)


def encipher(plaintext, key_seed, iv_seed):
    key = hashlib.sha256(bytes.fromhex(key_seed)).digest()
    iv = hashlib.sha256(bytes.fromhex(iv_seed)).digest()[:12]
    return AESGCM(key).encrypt(iv, plaintext, None)  # ciphertext then the tag


def make_archive(recipe):
    if "plaintext" in recipe:
        plaintext = base64.b64decode(recipe["plaintext"])
    else:
        if "sections" in recipe:
            sections = [(int(i), base64.b64decode(d)) for i, d in recipe["sections"]]
            if recipe.get("pack_manifest"):
                sections.insert(0, (0x1, PACK_MANIFEST))
        else:
            sections = default_sections()
            filler = recipe.get("filler_bytes", 0)
            if filler:
                last_id, last_data = sections[-1]
                text = b"".join(b"%08d resource filler line\n" % i for i in range(filler // 26 + 1))
                sections[-1] = (last_id, last_data + text[:filler])
        pack = patch_pack(make_pack(sections), recipe.get("pack_patches", []))
        if recipe.get("pack_out"):
            with open(recipe["pack_out"], "wb") as f:
                f.write(pack)
        entries = [] if recipe.get("no_pack") else \
            [{"name": "common_resources.pack", "data": base64.b64encode(pack).decode(),
              "stored": bool(recipe.get("pack_stored"))}]
        entries += recipe.get("entries", [])
        with tempfile.TemporaryDirectory() as folder:
            zip_path = os.path.join(folder, "archive.zip")
            make_zip(entries, zip_path)
            with open(zip_path, "rb") as f:
                plaintext = f.read()
        if recipe.get("encrypted_flag"):
            plaintext = patch_headers(plaintext, 6, 8, 0x01)
        if recipe.get("corrupt_crc"):
            plaintext = patch_headers(plaintext, 14, 16, 0x5A)
        if recipe.get("strip", True):
            plaintext = b"H" * 32 + plaintext + b"T" * 73
    with open(recipe["out"], "wb") as f:
        f.write(encipher(plaintext, recipe["key_seed"], recipe["iv_seed"]))


def main(argv):
    with open(argv[1]) as f:
        recipes = json.load(f)
    for recipe in recipes if isinstance(recipes, list) else [recipes]:
        make_archive(recipe)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
