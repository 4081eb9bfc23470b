#!/usr/bin/env bash
# Checks the headers of an installed SDK as a host application compiles them:
# every quoted include of an installed header names an installed header, and
# each header compiles alone as C++17 with g++ and clang++.
#   examples/check_installed_headers.sh PREFIX
set -euo pipefail
include_root="$1/include/kelvora"
cd "$include_root"
mapfile -t headers < <(find . -name '*.h' -printf '%P\n' | sort)
[ ${#headers[@]} -gt 0 ] || { echo "no headers under $include_root" >&2; exit 1; }

failed=0
for header in "${headers[@]}"; do
  while read -r included; do
    if [ ! -f "$included" ]; then
      echo "$header includes \"$included\", which is not installed" >&2
      failed=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*\(include\|import\)[[:space:]]*"\([^"]*\)".*/\2/p' "$header")
  for compiler in g++ clang++; do
    if ! "$compiler" -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I"$include_root" \
        -x c++ "$header"; then
      echo "$header does not compile alone with $compiler" >&2
      failed=1
    fi
  done
done
[ "$failed" = 0 ] && echo "installed headers: ${#headers[@]} checked"
exit "$failed"
