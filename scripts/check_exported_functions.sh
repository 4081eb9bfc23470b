#!/usr/bin/env bash
# Fails unless the shared library's dynamic symbol table defines every
# function named in the list (one name a line).
#   scripts/check_exported_functions.sh LIBRARY NAMES_FILE
set -euo pipefail
library="$1"
names="$2"
defined=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort -u)
missing=$(sort -u "$names" | comm -23 - <(echo "$defined"))
if [ -n "$missing" ]; then
  echo "$missing"
  echo "functions above are not exported by $library" >&2
  exit 1
fi
