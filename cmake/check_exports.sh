#!/usr/bin/env bash
# Checks every built module: it exports exactly one symbol, its load entry, and no module source
# includes a header of the stand-in host.
set -euo pipefail
moddir="$1"
srcroot="$2"
fail=0
shopt -s nullglob
for so in "$moddir"/*.so; do
  syms=$(nm -D --defined-only "$so" | awk '{print $3}' | grep -v '^$' | sort -u)
  if [[ "$syms" != "KivMod_Load" && "$syms" != "ModuleEntry" ]]; then
    echo "FAIL $(basename "$so") exports: $(echo $syms)"
    fail=1
  fi
done
# Module code lives outside platform/; none of it may reach into a host. Tests and their helpers
# (*_test.cpp, Test*.h, testsupport/) load modules into hosts and are exempt.
if grep -rnE '#include\s*[<"][^>"]*(platform/host|platform/devhost|Host\.h|Loop\.h|Ledger\.h)' \
     "$srcroot/framework" "$srcroot/tests" "$srcroot/widgets" --include='*.c' --include='*.cpp' \
     --include='*.h' --exclude='*_test.cpp' --exclude='Test*.h' --exclude-dir=testsupport \
     2>/dev/null; then
  echo "FAIL module sources include host headers (above)"
  fail=1
fi
exit $fail
