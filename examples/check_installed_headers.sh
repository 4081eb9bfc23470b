#!/usr/bin/env bash
# Checks the headers of an installed SDK as a host application compiles them:
# every quoted include of an installed header names an installed header, and
# each header compiles alone as C++17 with g++ and clang++; the Objective-C
# ones (those that import Foundation) as Objective-C++ with g++ (gobjc++) and
# GNUstep's flags.
#   examples/check_installed_headers.sh PREFIX
set -euo pipefail
include_root="$1/include/kelvora"
cd "$include_root"
mapfile -t headers < <(find . -name '*.h' -printf '%P\n' | sort)
[ ${#headers[@]} -gt 0 ] || { echo "no headers under $include_root" >&2; exit 1; }

# GNUstep's compiler flags, without its dependency files and its own
# warning and optimisation choices; its headers as system headers, as a
# host's build takes them (they do not build warning-free).
objc_flags=()
for flag in $(gnustep-config --objc-flags); do
  case "$flag" in
    -I.) ;;
    -I*) objc_flags+=(-isystem "${flag#-I}") ;;
    -D*|-f*|-pthread) objc_flags+=("$flag") ;;
  esac
done

failed=0
objc=0
for header in "${headers[@]}"; do
  while read -r included; do
    if [ ! -f "$included" ]; then
      echo "$header includes \"$included\", which is not installed" >&2
      failed=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*\(include\|import\)[[:space:]]*"\([^"]*\)".*/\2/p' "$header")
  if grep -q '^[[:space:]]*#[[:space:]]*import[[:space:]]*<Foundation/' "$header"; then
    objc=$((objc + 1))
    if ! g++ -std=c++17 -fsyntax-only -Wall -Wextra -Werror "${objc_flags[@]}" \
        -I"$include_root" -x objective-c++ "$header"; then
      echo "$header does not compile alone as Objective-C++ with g++" >&2
      failed=1
    fi
    continue
  fi
  for compiler in g++ clang++; do
    if ! "$compiler" -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I"$include_root" \
        -x c++ "$header"; then
      echo "$header does not compile alone with $compiler" >&2
      failed=1
    fi
  done
done
[ "$failed" = 0 ] && echo "installed headers: ${#headers[@]} checked, $objc of them Objective-C"
exit "$failed"
