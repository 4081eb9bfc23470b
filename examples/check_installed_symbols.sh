#!/usr/bin/env bash
# Checks the dynamic symbol table of an installed libkelvora.so: it defines
# every function of the public list and nothing outside the public API (the
# QK names, in or outside namespace tamrel, their classes' type information,
# and the pitch/tempo C functions of the list).
#   examples/check_installed_symbols.sh LIBRARY SOURCE_ROOT
set -euo pipefail
library="$1"
root="$2"
names="$root/sdk/kelvora/exported_functions.txt"
"$root/scripts/check_exported_functions.sh" "$library" "$names"

# Linker-made names (the version node, _init and the like) aside.
others=$(nm -D --defined-only "$library" | awk '$2 != "A" {print $NF}' | grep -v '^_init$\|^_fini$' |
  c++filt | grep -Ev '^(typeinfo( name)? for |vtable for )?(tamrel::)?(I?QK)' |
  grep -vxFf "$names" || true)
if [ -n "$others" ]; then
  echo "$others"
  echo "$library exports the symbols above, which are not public API" >&2
  exit 1
fi
echo "exported symbols: only the public API"
