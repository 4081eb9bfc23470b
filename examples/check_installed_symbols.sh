#!/usr/bin/env bash
# Checks the dynamic symbol tables of an installed SDK's libraries.
# libkelvora.so defines every function of the public list and nothing outside
# the public API (the QK names, in or outside namespace tamrel, their
# classes' type information, and the pitch/tempo C functions of the list).
# libkelvora_objc.so, when given, exports exactly the public Objective-C
# classes of its list, needs libkelvora.so, and holds no copy of what
# libkelvora.so is made of: it defines none of libkelvora.so's exported
# functions and no code of the services behind them.
#   examples/check_installed_symbols.sh LIBRARY SOURCE_ROOT [OBJC_LIBRARY]
set -euo pipefail
library="$1"
root="$2"
objc_library="${3:-}"
names="$root/sdk/kelvora/exported_functions.txt"
"$root/scripts/check_exported_functions.sh" "$library" "$names"

# Linker-made names (the version node, _init and the like) aside.
exported() {
  nm -D --defined-only "$1" | awk '$2 != "A" {print $NF}' | grep -v '^_init$\|^_fini$' || true
}

others=$(exported "$library" | c++filt |
  grep -Ev '^(typeinfo( name)? for |vtable for )?(tamrel::)?(I?QK)' |
  grep -vxFf "$names" || true)
if [ -n "$others" ]; then
  echo "$others"
  echo "$library exports the symbols above, which are not public API" >&2
  exit 1
fi
echo "exported symbols: only the public API"
[ -n "$objc_library" ] || exit 0

classes=$(sed 's/^/__objc_class_name_/' "$root/sdk/kelvora/objc/exported_classes.txt" | sort)
difference=$(diff <(echo "$classes") <(exported "$objc_library" | sort) || true)
if [ -n "$difference" ]; then
  echo "$difference"
  echo "$objc_library: exported symbols (>) differ from the public classes (<)" >&2
  exit 1
fi
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if ! readelf -d "$objc_library" | grep '(NEEDED)' | grep -qF "[$soname]"; then
  echo "$objc_library does not link $soname" >&2
  exit 1
fi
# Every symbol of its own (hidden ones too): none of the library's public
# functions, none of the sessions, pipelines or base runtime behind them. A
# stripped library lists none, and would pass unread.
symbols=$(nm --defined-only "$objc_library" 2>/dev/null | awk '{print $NF}' | c++filt)
[ -n "$symbols" ] || { echo "$objc_library has no symbol table (stripped?)" >&2; exit 1; }
services='QKRealtimeASRImpl|QKRealtimeASRWrapper|RealtimeTTSPipeline|QKRealtimeTTSWrapper'
services+='|AudioDenoisePlayerPipeline|QKAudioDenoisePlayerWrapper|tamrel::LogSetting'
services+='|tamrel::QKKelvoraLog::'
copies=$(echo "$symbols" | grep -E "^($(paste -sd'|' "$names"))\$|$services" || true)
if [ -n "$copies" ]; then
  echo "$copies" | head -n 20
  echo "$objc_library holds its own copy of the code above, which libkelvora.so has" >&2
  exit 1
fi
echo "exported symbols of $(basename "$objc_library"): only the public classes, over $(basename "$library")"
