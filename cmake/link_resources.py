#!/usr/bin/python3
"""Writes the copy of clang's resource folder that the sanitizer trees link with.

Usage: link_resources.py --resource-dir DIR --nm NM --arch ARCH --out DIR RUNTIME...

clang hands mold a dynamic list with each sanitizer runtime (the runtime's
interface and interceptors, exported so that libraries loaded later reach
them): some hundreds of names and a few wildcards. mold 1.10 matches a list
that holds any wildcard by building one automaton of all its entries, a third
of a CPU-second in every sanitizer test's link, and looks plain names up
directly. In the copy, the lists of the named runtimes (asan, asan_cxx, ...)
name instead every symbol that the runtimes define and a wildcard matches
(the symbols the wildcards are there for, user hooks included: the runtime
defines a weak default for each); the executables export the same symbols.
Everything else is a symbolic link to clang's own file. A list this script
cannot read stays a link to clang's.
"""

import argparse
import fnmatch
import os
import re
import subprocess
import sys

# One entry of a dynamic list: a symbol name or a glob, then a semicolon.
ENTRY = re.compile(r"^\s*([^\s;{}\"]+)\s*;\s*$")
WILDCARD = re.compile(r"[*?\[]")


def defined_symbols(nm, archives):
    """Global symbols the archives define, strong or weak."""
    out = subprocess.run([nm, "-g", "--defined-only", "-P", *archives], check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         universal_newlines=True).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split()
        # Member headers ("lib.a[x.o]:") carry no type field.
        if len(fields) >= 2 and not fields[0].endswith(":"):
            names.add(fields[0])
    return names


def expanded_list(path, symbols):
    """The list at path with its wildcards replaced by the symbols they match,
    or None when it holds anything but plain entries."""
    with open(path) as f:
        lines = [line.strip() for line in f if line.strip()]
    if len(lines) < 2 or lines[0] != "{" or lines[-1] != "};":
        return None
    names, wildcards = [], []
    for line in lines[1:-1]:
        entry = ENTRY.match(line)
        if not entry:
            return None
        (wildcards if WILDCARD.search(entry.group(1)) else names).append(entry.group(1))
    listed = set(names)
    matched = sorted(s for s in symbols
                     if s not in listed and any(fnmatch.fnmatchcase(s, w) for w in wildcards))
    return "{\n" + "".join(f"  {name};\n" for name in names + matched) + "};\n"


def link(source, target):
    if os.path.islink(target) and os.readlink(target) == source:
        return
    if os.path.lexists(target):
        os.remove(target)
    os.symlink(source, target)


def write(text, target):
    """Writes only a changed file, so that its time stays put otherwise."""
    if os.path.islink(target):
        os.remove(target)
    elif os.path.exists(target):
        with open(target) as f:
            if f.read() == text:
                return
    with open(target + ".tmp", "w") as f:
        f.write(text)
    os.replace(target + ".tmp", target)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--resource-dir", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--arch", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("runtimes", nargs="+")
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    for entry in os.listdir(args.resource_dir):
        if entry != "lib":
            link(os.path.join(args.resource_dir, entry), os.path.join(args.out, entry))
    lib = os.path.join(args.resource_dir, "lib")
    lists = {f"libclang_rt.{name}-{args.arch}.a.syms" for name in args.runtimes}
    for folder in os.listdir(lib):
        source_folder = os.path.join(lib, folder)
        target_folder = os.path.join(args.out, "lib", folder)
        if not os.path.isdir(source_folder):
            os.makedirs(os.path.dirname(target_folder), exist_ok=True)
            link(source_folder, target_folder)
            continue
        os.makedirs(target_folder, exist_ok=True)
        archives = [os.path.join(source_folder, name[:-len(".syms")])
                    for name in sorted(lists) if os.path.exists(os.path.join(source_folder, name))]
        symbols = defined_symbols(args.nm, archives) if archives else set()
        for name in os.listdir(source_folder):
            source = os.path.join(source_folder, name)
            target = os.path.join(target_folder, name)
            text = expanded_list(source, symbols) if name in lists else None
            if text is None:
                link(source, target)
            else:
                write(text, target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
