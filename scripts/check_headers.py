#!/usr/bin/python3
"""Compiles every header of the tree on its own (-fsyntax-only).

A unity batch or a precompiled header can hide a header that does not
include what it uses; this check cannot. Each header gets the include
folders and definitions of a source file in its own folder (or the nearest
folder above) from the build's compile_commands.json, and is parsed by
clang++ as C++ (Objective-C++ for headers that use Objective-C).

    scripts/check_headers.py BUILD_DIR [HEADER...]
"""
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Options of a compile command that a lone header's parse keeps.
KEPT_PREFIXES = ("-I", "-D", "-isystem", "-std=", "-f")
KEPT_WITH_VALUE = ("-isystem", "-include")
DROPPED = ("-fpch-instantiate-templates", "-fdiagnostics-color")


def command_options(entry):
    """The include, definition and language options of one compile command."""
    words = entry.get("arguments") or shlex.split(entry["command"])
    options = []
    i = 0
    while i < len(words):
        word = words[i]
        if word in ("-Xclang", "-include") and i + 1 < len(words):
            i += 2  # precompiled headers and their force-includes
            continue
        if word in KEPT_WITH_VALUE and i + 1 < len(words):
            options += [word, words[i + 1]]
            i += 2
            continue
        if word.startswith(KEPT_PREFIXES) and not word.startswith(DROPPED) \
                and not word.startswith("-fsanitize"):
            options.append(word)
        i += 1
    return options


def folder_options(build_dir):
    """Options per source folder, from the first C++ file seen there (the
    files of a unity batch take the batch's options)."""
    build_dir = os.path.abspath(build_dir)
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    by_folder = {}
    for entry in entries:
        source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if not source.endswith((".cc", ".mm")):
            continue
        sources = [source]
        if source.startswith(build_dir + os.sep):
            with open(source) as batch:
                sources = [os.path.join(ROOT, line.split('"')[1]) for line in batch
                           if line.startswith("#include \"")]
        options = command_options(entry)
        for file in sources:
            key = (os.path.dirname(file), file.endswith(".mm"))
            by_folder.setdefault(key, options)
    return by_folder


def options_for(header, by_folder, objc):
    folder = os.path.dirname(header)
    while folder.startswith(ROOT):
        for key in ((folder, objc), (folder, not objc)):
            if key in by_folder:
                return by_folder[key]
        folder = os.path.dirname(folder)
    return ["-I" + ROOT, "-std=c++20"]


def is_objc(header):
    with open(header, errors="replace") as f:
        text = f.read()
    return "@interface" in text or "#import" in text or "@protocol" in text


def check(header, by_folder):
    objc = is_objc(header)
    language = ["-x", "objective-c++"] if objc else ["-x", "c++"]
    command = ["clang++", "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
               "-Wno-unknown-warning-option", "-Wno-pragma-once-outside-header",
               "-Wno-missing-field-initializers"]
    command += options_for(header, by_folder, objc) + language + [header]
    result = subprocess.run(command, capture_output=True, text=True)
    return header, result.returncode, result.stderr


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build_dir = sys.argv[1]
    headers = sys.argv[2:]
    if not headers:
        listed = subprocess.run(["git", "-C", ROOT, "ls-files", "*.h"], check=True,
                                capture_output=True, text=True).stdout.split()
        headers = [os.path.join(ROOT, h) for h in listed if not h.startswith("cmake/")]
    by_folder = folder_options(build_dir)
    failed = 0
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        for header, code, errors in pool.map(lambda h: check(h, by_folder), headers):
            if code != 0:
                failed += 1
                print(f"== {os.path.relpath(header, ROOT)} does not compile alone:\n{errors}")
    print(f"== headers alone: {len(headers) - failed} of {len(headers)} compile")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
