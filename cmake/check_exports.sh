#!/usr/bin/env bash
# Checks every built module: it exports exactly one symbol, its load entry, and no module source
# includes a header of platform/ outside platform/include.
set -euo pipefail
moddir="$1"
srcroot="$2"
shift 2
# Further module folders (the fixture modules) may follow.
fail=0
shopt -s nullglob
files=("$moddir"/*.so)
for d in "$@"; do files+=("$d"/*.so); done
for so in "${files[@]}"; do
  syms=$(nm -D --defined-only "$so" | awk '{print $3}' | grep -v '^$' | sort -u)
  if [[ "$syms" != "KivMod_Load" && "$syms" != "ModuleEntry" ]]; then
    echo "FAIL $(basename "$so") exports: $(echo $syms)"
    fail=1
  fi
done
# Module code lives outside platform/ and sees only platform/include: the build refuses any other
# folder of platform/ on a module's include path (cmake/LinkGraph.cmake), and here no module
# source may name one by a relative path either. Tests and their helpers (*_test.cpp, Test*.h)
# load modules into hosts and are exempt.
if grep -rnP '#include\s*[<"][^>"]*platform/(?!include/)' \
     "$srcroot/framework" "$srcroot/tests" "$srcroot/widgets" --include='*.c' --include='*.cpp' \
     --include='*.h' --exclude='*_test.cpp' --exclude='Test*.h' \
     2>/dev/null; then
  echo "FAIL module sources include platform headers outside platform/include (above)"
  fail=1
fi
exit $fail
