#!/usr/bin/python3
"""Runs a build step that makes test data, or restores its outputs from a cache.

Usage: cached_output.py --ccache CCACHE --root DIR... [--key FILE]...
                        [--package NAME]... --output FILE... -- COMMAND...

The outputs are a function of the command line, the key files' contents and
the named Debian packages' versions: a step that takes minutes then runs once
per cache rather than once per build tree. Paths under a root are keyed
relative to it, so that a clone in another folder finds the entries of the
first. The cache lives in the compiler cache's folder (kelvora-data/), so
that emptying one empties both.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

# Changes whenever the key's makeup changes.
KEY_VERSION = b"1"


def cache_root(ccache):
    folder = subprocess.run([ccache, "-k", "cache_dir"], capture_output=True, text=True,
                            check=True).stdout.strip()
    return os.path.join(folder, "kelvora-data")


def relative(path, roots):
    # The innermost root first: a build tree inside the source tree is named
    # the same whatever lane it builds.
    for root in sorted(roots, key=len, reverse=True):
        if path == root or path.startswith(root + "/"):
            return "<root%d>%s" % (roots.index(root), path[len(root):])
    return path


def key_of(args):
    key = hashlib.sha256(KEY_VERSION)
    key.update(sys.version.encode())

    def add(text):
        key.update(len(text).to_bytes(8, "little") + text)

    for word in args.command:
        add(relative(word, args.root).encode())
    for output in args.output:
        add(relative(os.path.abspath(output), args.root).encode())
    for name in args.key:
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ccache", required=True)
    parser.add_argument("--root", action="append", default=[])
    parser.add_argument("--key", action="append", default=[])
    parser.add_argument("--package", action="append", default=[])
    parser.add_argument("--output", action="append", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.command[:1] == ["--"]:
        args.command = args.command[1:]
    if not args.command:
        parser.error("no command")
    args.root = [os.path.abspath(root) for root in args.root]

    entry = os.path.join(cache_root(args.ccache), key_of(args))
    stored = [os.path.join(entry, str(i)) for i in range(len(args.output))]
    if all(os.path.isfile(name) for name in stored):
        for name, output in zip(stored, args.output):
            copy_into_place(name, output)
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
        os.rename(staging, entry)
    except OSError:
        # Another build stored the same entry first, or the cache is read-only.
        shutil.rmtree(staging, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
