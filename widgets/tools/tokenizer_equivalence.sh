#!/usr/bin/env bash
# Proves that a change to the tokenizer leaves its output unchanged: builds the tokenizer of the
# given git revision and of the working tree into the same dump program and compares what both
# write for the seed corpus, generated pages and any further files or folders given (a grown
# fuzz corpus, say build/fuzz/corpus/tokenizer).
# Usage: widgets/tools/tokenizer_equivalence.sh REV [files or folders...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rev=${1:?usage: tokenizer_equivalence.sh REV [files or folders...]}
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/old" "$work/inputs"
git -C "$root" archive "$rev" widgets platform/include | tar -x -C "$work/old"
# Both dumps run on the stand-in's helper table (LinkedHost) of the working tree's dev build.
(cd "$root" && cmake --preset dev >/dev/null && cmake --build --preset dev --target pelk_linked >/dev/null)
lib="$root/build/dev/platform"
build() {
  local r=$1 out=$2
  g++ -std=c++20 -O1 -I"$r/platform/include" -I"$r/widgets/kit" -I"$r/widgets/docwidget" \
    -I"$root/platform/testing" "$root/widgets/tools/tokenizer_dump.cpp" \
    "$r"/widgets/docwidget/{charset,charset_tables,HtmlTables,html_entities,dox,DoxTokenizer}.cpp \
    "$r"/widgets/kit/{wutil,DrawUtil,Bitmap32,ModelBase,WidgetBase}.cpp \
    "$lib/testing/libpelk_linked.a" "$lib/host/libpelk_host.a" "$lib/host/screen/libpelk_screen_core.a" \
    "$lib/kit/libpelk_kit.a" -ltomlplusplus -lfreetype -lpng -ldl -o "$out"
}
build "$work/old" "$work/dump_old"
build "$root" "$work/dump_new"
# Generated inputs: dictionary pieces, random bytes and text, spliced at random.
python3 - "$root/widgets/fuzz/tokenizer.dict" "$work/inputs" <<'PY'
import random, sys
pieces = [l.strip()[1:-1].encode().decode('unicode_escape').encode('latin-1')
          for l in open(sys.argv[1]) if l.startswith('"')]
random.seed(1)
for i in range(500):
    b = b''
    for _ in range(random.randint(1, 400)):
        r = random.random()
        if r < 0.5: b += random.choice(pieces)
        elif r < 0.8: b += bytes([random.randint(0, 255)])
        else: b += random.choice([b'abc ', b'\n', b'  x ', b'&#12345;', b'&#x20AC;', b'&#1;', b"'"])
    open('%s/r%03d.html' % (sys.argv[2], i), 'wb').write(b)
PY
files=("$work"/inputs/* "$root"/widgets/fuzz/corpus/tokenizer/*)
for a in "$@"; do
  if [ -d "$a" ]; then files+=("$a"/*); else files+=("$a"); fi
done
"$work/dump_old" "${files[@]}" >"$work/old.txt"
"$work/dump_new" "${files[@]}" >"$work/new.txt"
if cmp -s "$work/old.txt" "$work/new.txt"; then
  echo "tokenizer output identical to $rev on ${#files[@]} inputs ($(wc -l <"$work/new.txt") parses)"
else
  echo "tokenizer output DIFFERS from $rev:" >&2
  diff <(cut -c1-200 "$work/old.txt") <(cut -c1-200 "$work/new.txt") | head -20 >&2
  exit 1
fi
