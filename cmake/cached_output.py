#!/usr/bin/python3
"""Runs a build step that makes test data, or restores its outputs from a cache.

Usage: cached_output.py --ccache CCACHE --root DIR... [--key FILE]...
                        [--key-list FILE]... [--package NAME]... [--output FILE]... [--output-dir DIR]...
                        -- COMMAND...

The outputs are a function of the command line, the key files' contents (the
files named, and those listed one a line in a key list) and the named Debian
packages' versions: a step that takes minutes then runs once
per cache rather than once per build tree. Paths under a root are keyed
relative to it, so that a clone in another folder finds the entries of the
first. The cache lives in the compiler cache's folder (kelvora-data/), so
that emptying one empties both. An output folder is stored whole. Entries
unused for a month go when a new one is stored.
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

# Changes whenever the key's makeup changes.
KEY_VERSION = b"1"
# Entries not restored for this long are removed.
MAX_UNUSED_SECONDS = 30 * 24 * 3600


def cache_root(ccache):
    folder = subprocess.run([ccache, "-k", "cache_dir"], capture_output=True, text=True,
                            check=True).stdout.strip()
    return os.path.join(folder, "kelvora-data")


def relative(word, roots):
    # The innermost root first: a build tree inside the source tree is named
    # the same whatever lane it builds. Roots are replaced anywhere in a
    # word, as in NAME=PATH.
    for root in sorted(roots, key=len, reverse=True):
        word = re.sub(re.escape(root) + r"(?=/|$|:)", "<root%d>" % roots.index(root), word)
    return word


def key_of(args):
    key = hashlib.sha256(KEY_VERSION)
    key.update(sys.version.encode())

    def add(text):
        key.update(len(text).to_bytes(8, "little") + text)

    for word in args.command:
        add(relative(word, args.root).encode())
    for output in args.output:
        add(relative(os.path.abspath(output), args.root).encode())
    for folder in args.output_dir:
        add(b"dir:" + relative(os.path.abspath(folder), args.root).encode())
    keys = list(args.key)
    for name in args.key_list:
        with open(name) as f:
            keys += [line for line in f.read().split("\n") if line]
    for name in keys:
        add(relative(os.path.abspath(name), args.root).encode())
        with open(name, "rb") as f:
            add(hashlib.sha256(f.read()).digest())
    for package in args.package:
        version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                                 capture_output=True, check=True).stdout
        add(package.encode() + b"=" + version)
    return key.hexdigest()


def copy_into_place(source, target):
    os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
    temporary = target + ".restoring"
    shutil.copyfile(source, temporary)
    os.replace(temporary, target)


def restore_folder(archive, folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with tarfile.open(archive) as tar:
        tar.extractall(folder)


def store_folder(folder, archive):
    with tarfile.open(archive, "w") as tar:
        for name in sorted(os.listdir(folder)):
            tar.add(os.path.join(folder, name), arcname=name)


def remove_unused(cache):
    limit = time.time() - MAX_UNUSED_SECONDS
    for name in os.listdir(cache):
        path = os.path.join(cache, name)
        try:
            if os.path.getmtime(path) < limit:
                shutil.rmtree(path)
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ccache", required=True)
    parser.add_argument("--root", action="append", default=[])
    parser.add_argument("--key", action="append", default=[])
    parser.add_argument("--key-list", action="append", default=[])
    parser.add_argument("--package", action="append", default=[])
    parser.add_argument("--output", action="append", default=[])
    parser.add_argument("--output-dir", action="append", default=[])
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.command[:1] == ["--"]:
        args.command = args.command[1:]
    if not args.command:
        parser.error("no command")
    if not args.output and not args.output_dir:
        parser.error("no output")
    args.root = [os.path.abspath(root) for root in args.root]

    cache = cache_root(args.ccache)
    entry = os.path.join(cache, key_of(args))
    stored = [os.path.join(entry, str(i)) for i in range(len(args.output))]
    archives = [os.path.join(entry, "dir%d.tar" % i) for i in range(len(args.output_dir))]
    if all(os.path.isfile(name) for name in stored + archives):
        for name, output in zip(stored, args.output):
            copy_into_place(name, output)
        for archive, folder in zip(archives, args.output_dir):
            restore_folder(archive, folder)
        # Marks the entry as used (see remove_unused).
        os.utime(entry)
        return 0

    status = subprocess.call(args.command)
    if status != 0:
        return status
    # Stored whole or not at all: a rename publishes the entry.
    os.makedirs(os.path.dirname(entry), exist_ok=True)
    staging = tempfile.mkdtemp(dir=os.path.dirname(entry), prefix=".staging-")
    try:
        for i, output in enumerate(args.output):
            shutil.copyfile(output, os.path.join(staging, str(i)))
        for i, folder in enumerate(args.output_dir):
            store_folder(folder, os.path.join(staging, "dir%d.tar" % i))
        os.rename(staging, entry)
    except OSError:
        # Another build stored the same entry first, or the cache is read-only.
        shutil.rmtree(staging, ignore_errors=True)
    remove_unused(cache)
    return 0


if __name__ == "__main__":
    sys.exit(main())
