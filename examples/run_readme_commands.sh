#!/usr/bin/env bash
# Runs the README's install and example commands as written, in a throwaway
# folder that stands for a clean clone (the source tree's entries linked in),
# with /opt/kelvora under that folder: the blocks marked
# "<!-- readme-check: run -->" in order, in one shell, after writing each
# block marked "<!-- readme-check: file PATH -->" to PATH. Then checks the
# results the README names.
#   examples/run_readme_commands.sh [BUILD_DIR]
# With BUILD_DIR (a built tree, the ctest run), that tree stands for
# build/lib: the README's two lines that configure and build build/lib are
# left out. Without it they run too: the whole library is built.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:+$(cd "$1" && pwd)}"

work=$(mktemp -d -t kelvora_readme.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "README commands: $*" >&2
  exit 1
}

clone="$work/clone"
mkdir -p "$clone" "$work/home"
for entry in "$root"/* "$root"/.[!.]*; do
  case "${entry##*/}" in build|.git) continue ;; esac
  ln -s "$entry" "$clone/"
done
if [ -n "$build" ]; then
  mkdir "$clone/build"
  ln -s "$build" "$clone/build/lib"
fi

# The marked blocks: files written, commands gathered into one script.
/usr/bin/python3 - "$root/README.md" "$clone" "$work/commands.sh" "${build:+skip-build}" <<'PY'
import os, re, sys
readme, clone, script, skip_build = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "skip-build"
lines = open(readme, encoding="utf-8").read().splitlines()
commands, mark, block, skipped = [], None, None, 0
for line in lines:
    if block is not None:
        if line.startswith("```"):
            if mark == "run":
                commands += block
            else:
                path = os.path.join(clone, mark[len("file "):])
                os.makedirs(os.path.dirname(path), exist_ok=True)
                open(path, "w", encoding="utf-8").write("\n".join(block) + "\n")
            mark, block = None, None
        else:
            block.append(line)
        continue
    found = re.fullmatch(r"<!-- readme-check: (run|file \S+) -->", line.strip())
    if found:
        mark = found.group(1)
    elif mark and line.startswith("```"):
        block = []
kept = []
for command in commands:
    if skip_build and re.fullmatch(r"cmake (-S \. -B build/lib .*|--build build/lib)", command):
        skipped += 1
        continue
    kept.append(command.replace("/opt/kelvora", clone + "/opt/kelvora"))
if not kept or (skip_build and skipped != 2):
    sys.exit("README commands: %d commands marked, %d of build/lib's configure and build "
             "lines found (2 expected)" % (len(kept), skipped))
with open(script, "w", encoding="utf-8") as out:
    # Loopback services left running by a failed command are stopped.
    out.write('trap \'[ -z "${KELVORA_SPEECH_PID:-}" ] || kill "$KELVORA_SPEECH_PID" 2>/dev/null\' EXIT\n')
    out.write("\n".join(kept) + "\n")
PY

# The SDK's files (settings, logs) in the folder's own home.
(cd "$clone" && env -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_CONFIG_HOME HOME="$work/home" \
  bash -euo pipefail "$work/commands.sh") >"$work/output" 2>"$work/errors" ||
  { cat "$work/output" "$work/errors" >&2; fail "a command failed"; }

for line in "done: 0 " "Please open the door." "objc classes: ok"; do
  grep -q "^$line" "$work/output" || { cat "$work/output" >&2; fail "no line \"$line\""; }
done
for file in hello.wav played.wav; do
  [ "$(soxi -D "$clone/$file" 2>/dev/null || echo 0)" != 0 ] || fail "$file holds no sound"
done
echo "README commands: passed"
