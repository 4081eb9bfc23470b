#!/usr/bin/python3
"""Checks that every header of the tree compiles when a source file includes
it first.

A unity batch or a precompiled header can hide a header that does not
include what it uses; this check cannot. Each header is included by a
one-line source and parsed by clang++ (-fsyntax-only) with -Werror and the
include folders, definitions, language and warning options that the build's
compile_commands.json gives its own source file, else a source that includes
it, else a source in its folder (or the nearest folder above); as C++, or
Objective-C++ for headers that use Objective-C. Warnings that arise only in the file being compiled (a
header's unused internal functions and constants) do not count, as they do
not for the header's real users.

    scripts/check_headers.py [--share N [--day D]] BUILD_DIR [HEADER...]

--share N checks the headers the public API installs (BUILD_DIR's
installed_headers.txt), those the last commit changed, and one in N of the
rest, chosen by a stable hash of the path and the day number (days since
1970, UTC; D for another day's share), so that each header is checked at
least once every N days.
"""
import argparse
import functools
import json
import os
import re
import shlex
import subprocess
import sys
import time
import zlib
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Options of a compile command that the check keeps.
KEPT_PREFIXES = ("-I", "-D", "-isystem", "-std=", "-f", "-W")
KEPT_WITH_VALUE = ("-isystem",)
DROPPED = ("-fpch-instantiate-templates", "-fdiagnostics-color", "-fsanitize", "-Winvalid-pch")
# Textual fragments rather than headers: included only where a macro their
# lines expand is defined, and without an include guard.
FRAGMENTS = {"platform/net/base/net_error_list.h"}
# Before the tree's options, which may turn some of these warnings off.
CHECK_OPTIONS = ["-fsyntax-only", "-Wall", "-Wextra", "-Wno-unknown-warning-option"]


def command_options(entry):
    """The include, definition, language and warning options of one compile
    command."""
    words = entry.get("arguments") or shlex.split(entry["command"])
    options = []
    i = 0
    while i < len(words):
        word = words[i]
        if word in ("-Xclang", "-include", "-o", "-MF", "-MT") and i + 1 < len(words):
            i += 2  # precompiled headers and their force-includes, outputs
            continue
        if word in KEPT_WITH_VALUE and i + 1 < len(words):
            options += [word, words[i + 1]]
            i += 2
            continue
        if word.startswith(KEPT_PREFIXES) and not word.startswith(DROPPED):
            options.append(word)
        i += 1
    return options


INCLUDE = re.compile(r'^\s*#\s*(?:include|import)\s+"([^"]+)"', re.MULTILINE)


def source_options(build_dir):
    """The options a header may take, from the build's compile commands (the
    files of a unity batch take the batch's): by source file, by the first
    source seen to include a header, and by the first source seen in a
    folder."""
    build_dir = os.path.abspath(build_dir)
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    known = {}
    for entry in entries:
        source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if not source.endswith((".cc", ".mm")):
            continue
        if not os.path.isfile(source):
            continue  # made by a build step that has not run yet
        sources = [source]
        if source.startswith(build_dir + os.sep):
            with open(source) as batch:
                sources = [os.path.join(ROOT, line.split('"')[1]) for line in batch
                           if line.startswith("#include \"")]
        options = command_options(entry)
        for file in filter(os.path.isfile, sources):
            known.setdefault(("file", file), options)
            known.setdefault(("folder", os.path.dirname(file), file.endswith(".mm")), options)
            with open(file, errors="replace") as text:
                for name in INCLUDE.findall(text.read()):
                    for base in (ROOT, os.path.dirname(file)):
                        known.setdefault(("includer", os.path.normpath(os.path.join(base, name))),
                                         options)
    return known


def options_for(header, known, objc):
    """The options of the header's own source file, else of a source that
    includes it, else of a source in its folder or the nearest above."""
    stem = os.path.splitext(header)[0]
    suffixes = (".mm", ".cc") if objc else (".cc", ".mm")
    for key in [("file", stem + suffix) for suffix in suffixes] + [("includer", header)]:
        if key in known:
            return known[key]
    folder = os.path.dirname(header)
    while folder.startswith(ROOT):
        for key in (("folder", folder, objc), ("folder", folder, not objc)):
            if key in known:
                return known[key]
        folder = os.path.dirname(folder)
    return ["-I" + ROOT, "-std=c++20"]


def is_objc(header):
    with open(header, errors="replace") as f:
        text = f.read()
    return any(word in text for word in ("@interface", "@protocol", "@class", "#import"))


@functools.cache
def gcc_include():
    return subprocess.run(["gcc", "-print-file-name=include"], check=True, capture_output=True,
                          text=True).stdout.strip()


def objc_options(options):
    """What clang needs beside a GCC tree's Objective-C++ options: GCC's
    runtime and its headers, which sit among GCC's compiler headers (after
    clang's own, which they must not replace)."""
    if any(o.startswith("-fobjc-runtime=") for o in options):
        return []
    return ["-fobjc-runtime=gcc", "-idirafter", gcc_include()]


def check(header, known):
    """(header, exit code, diagnostics) of a source that includes only it."""
    objc = is_objc(header)
    options = options_for(header, known, objc)
    language = ["-x", "c++"]
    if objc:
        language = objc_options(options) + ["-x", "objective-c++"]
    command = ["clang++"] + CHECK_OPTIONS + options + ["-Werror"] + language + ["-"]
    result = subprocess.run(command, input=f'#include "{header}"\n', capture_output=True,
                            text=True)
    return header, result.returncode, result.stderr


def git_lines(*arguments):
    result = subprocess.run(["git", "-C", ROOT] + list(arguments), capture_output=True, text=True)
    return result.stdout.split() if result.returncode == 0 else []


def tree_headers():
    return [h for h in git_lines("ls-files", "*.h")
            if not h.startswith("cmake/") and h not in FRAGMENTS]


def in_share(header, share, day):
    """True on one day in `share` for each header, the same day each cycle."""
    return (zlib.crc32(header.encode()) + day) % share == 0


def shared_headers(build_dir, headers, share, day):
    """The installed headers, those the last commit changed and the day's
    share of the rest, all paths under the root."""
    with open(os.path.join(build_dir, "installed_headers.txt")) as f:
        chosen = set(f.read().split())
    if not chosen:
        sys.exit("installed_headers.txt lists no header: the installed headers would go unchecked")
    chosen.update(git_lines("diff", "--name-only", "HEAD^", "HEAD", "--", "*.h"))
    return [h for h in headers if h in chosen or in_share(h, share, day)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--share", type=int, help="check one header in SHARE (and the fixed set)")
    parser.add_argument("--day", type=int, default=int(time.time() // 86400))
    parser.add_argument("build_dir")
    parser.add_argument("headers", nargs="*")
    args = parser.parse_args()
    headers = [os.path.relpath(os.path.abspath(h), ROOT) for h in args.headers] or tree_headers()
    if args.share:
        headers = shared_headers(args.build_dir, headers, args.share, args.day)
        print(f"== headers alone: the share of day {args.day} (1 in {args.share}, the installed "
              f"and the last commit's headers)")
    known = source_options(args.build_dir)
    failed = 0
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        paths = [os.path.join(ROOT, h) for h in headers]
        for header, code, errors in pool.map(lambda h: check(h, known), paths):
            if code != 0:
                failed += 1
                print(f"== {os.path.relpath(header, ROOT)} does not compile alone:\n{errors}")
    print(f"== headers alone: {len(headers) - failed} of {len(headers)} compile")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
