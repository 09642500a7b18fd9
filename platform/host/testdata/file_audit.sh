#!/usr/bin/env bash
# File-access audit of the stand-in under strace: hostile module files, manifests, resource files
# and scenarios must make pelksim open nothing outside the output folder but what it is given to
# read (the modules folder, the scenario's folder, the system's libraries and fonts), and the
# resource and scenario tests must never open the files their hostile inputs aim at.
#
# Usage: file_audit.sh PELKSIM MODULE_DIR WORK_DIR HOST_TESTS SCENARIO_TESTS BUILD_DIR
set -uo pipefail
pelksim=$1 built=$2 work=$3 host_tests=$4 scenario_tests=$5
build_root=$(realpath -m "$6")
# The fixture modules are built apart from the deliverables.
fixtures="$build_root/fixtures"
command -v strace >/dev/null || { echo "audit: strace is not installed (scripts/packages.txt)"; exit 1; }
rm -rf "$work"
mkdir -p "$work/mods" "$work/scen/sub"
work=$(cd "$work" && pwd -P)
cd "$work"
# LeakSanitizer cannot stop the world under a tracer; the ledger still reports leaks.
export ASAN_OPTIONS=detect_leaks=0
fail=0
problem() { echo "AUDIT: $*"; fail=1; }

# The files hostile inputs aim at, outside every folder pelksim is given.
echo SECRET >"$work/secret.txt"
mkdir -p "$work/outside" && echo SECRET >"$work/outside/secret.txt"

# A modules folder: the fixture and the network tests as built, module files named "...so" and
# "..so", a manifest with a file: source outside its folder, links out of a resource folder.
cp "$fixtures/fixture_glue.so" "$fixtures/fixture_glue.mif" "$built/zepnetmgr.so" "$built/zepnetmgr.mif" mods/
cp -r "$built/zepnetmgr" mods/
mkdir -p mods/fixture_glue
cp "$fixtures/fixture_glue.so" "mods/...so"
cp "$fixtures/fixture_glue.so" "mods/..so"
printf 'applet 0x0E000001\n' >"mods/...mif"
printf 'applet 0x0E000002\n' >"mods/..mif"
cp "$fixtures/fixture_glue.so" mods/escape.so
printf 'applet 0x0E000003\ndata 5 file:../secret.txt\n' >mods/escape.mif
ln -s "$work/secret.txt" mods/fixture_glue/linked.txt
ln -s "$work/outside" mods/fixture_glue/linked-dir
ln -s "$work/secret.txt" mods/zepnetmgr/linked.txt

# Scenarios: every key that names a file or a module, aimed outside.
echo "100 key SELECT" >scen/sub/steps.txt
ln -s "$work/secret.txt" scen/link.txt
cat >scen/hostile.toml <<EOF
[[file]]
path = "fs:/shared/a"
copy = "../secret.txt"

[[file]]
path = "fs:/shared/b"
copy = "$work/secret.txt"

[[file]]
path = "fs:/shared/c"
copy = "link.txt"

[[file]]
path = "fs:/shared/d"
copy = "sub/../../outside/secret.txt"

[[file]]
path = "x"
module = "../../.."
text = "written outside"

[[hide_string]]
file = "x.rzx"
module = ".."
id = 1

[input]
file = "../secret.txt"

[platform]
version = 9.3e18
EOF
# A resource file the network tests read, whose data sources lie outside the sandbox: each
# placed under another name too, so every kind of escape is tried on a file the module reads.
rzx=$(cat "$built/zepnetmgr/testdata.rzx")
cat >scen/resources.toml <<EOF
[[file]]
path = "fs:/~0x01010001/testdata.rzx"
text = '''
$rzx
data 9001 file:../../../../secret.txt
'''
EOF

run() {  # run EXPECTED-EXIT|any NAME ARGS...: pelksim under strace, trace in NAME.trace
  local want=$1 name=$2
  shift 2
  strace -f -qq -y -e trace=%file,unlinkat,mkdirat,renameat,renameat2 -e signal=none \
    -o "$work/$name.trace" \
    "$pelksim" run --modules "$work/mods" --out "$work/out-$name" "$@" >"$work/$name.out" 2>&1
  local got=$?
  [ "$want" = any ] || [ "$got" = "$want" ] || problem "$name: pelksim exited $got, expected $want"
}
expect() {  # expect NAME TEXT: the run's output holds TEXT
  grep -qF -- "$2" "$work/$1.out" || problem "$1: output lacks: $2"
}

run 2 hostile-scenario fixture_glue --scenario scen/hostile.toml
expect hostile-scenario "hostile.toml:3: key 'copy': '../secret.txt' leaves its folder"
expect hostile-scenario "hostile.toml:7: key 'copy': '$work/secret.txt' is an absolute path"
expect hostile-scenario "hostile.toml:11: key 'copy': 'link.txt' leaves its folder"
expect hostile-scenario "hostile.toml:15: key 'copy'"
expect hostile-scenario "hostile.toml:19: key 'module': '../../..' is not a module name"
expect hostile-scenario "hostile.toml:24: key 'module'"
expect hostile-scenario "hostile.toml:28: key 'file': '../secret.txt' leaves its folder"
expect hostile-scenario "hostile.toml:31: key 'version' must be an integer"
run 2 dotdot-module "$work/mods/..so"
expect dotdot-module "'..so' is not a usable module file name"
run 1 fixture --applet 0F000001 --args log
expect fixture "SUCCESS      fixture.zep #1 passes"
# The module's cases depend on the refused file; what they show is not this audit's concern.
run any resources zepnetmgr --scenario scen/resources.toml
grep -qF "'../../../../secret.txt' leaves its folder" "$work/out-resources/debug.txt" ||
  problem "resources: debug.txt does not report the refused file: source"

# Every file a traced call names: "CALL<TAB>FLAGS<TAB>PATH", the path absolute with links resolved
# (strace -y gives the folder a descriptor stands for). The calls are sorted out in one awk pass
# and every path goes through one realpath, not a process per traced line.
paths() {
  local listed
  listed=$(sed -nE -e 's/^[0-9]+ +([a-z0-9_]+)\((AT_FDCWD|[0-9]+)<([^>]*)>, "([^"]*)"(.*)$/\1\t\3\t\4\t\5/p' -e 't' \
    -e 's/^[0-9]+ +([a-z0-9_]+)\("([^"]*)"(.*)$/\1\t\t\2\t\3/p' "$1" | sort -u |
    awk -F'\t' -v work="$work" '
      BEGIN { OFS = "\t" }
      {
        call = $1; p = $3
        if (substr(p, 1, 1) != "/") p = ($2 == "" ? work : $2) "/" p
        if (call == "open" || call == "openat") flags = ($4 ~ /O_WRONLY|O_RDWR|O_CREAT|O_TRUNC/) ? "write" : "read"
        else if (call ~ /^(access|faccessat|faccessat2|stat|lstat|newfstatat|statx|readlink|readlinkat|getcwd|chdir|execve|statfs|getxattr|lgetxattr|listxattr|llistxattr)$/) flags = "look"
        else flags = "write"
        print call, flags, p
      }')
  [ -n "$listed" ] || return 0
  paste <(cut -f1,2 <<<"$listed") <(cut -f3 <<<"$listed" | tr '\n' '\0' | xargs -0 realpath -m --) | sort -u
}
allowed_read() {
  case $1 in
    "$work"/mods | "$work"/mods/* | "$work"/scen | "$work"/scen/* | "$work"/out-* | "$work"/out-*/*) return 0 ;;
    "$work") return 0 ;;
    "$work"/*) return 1 ;;
    /lib/* | /lib64/* | /usr/* | /etc/ld.so.* | /proc/* | /sys/* | /dev/null | /dev/urandom) return 0 ;;
    /etc/fonts/* | /var/cache/fontconfig/* | /root/.cache/fontconfig* | /etc/localtime) return 0 ;;
    "$build_root"/*) return 0 ;;  # pelksim and the libraries it links, found through its run path
  esac
  return 1
}
for t in "$work"/*.trace; do
  while IFS=$'\t' read -r call flags p; do
    case $p in "$work"/secret.txt | "$work"/outside | "$work"/outside/*)
      [ "$flags" = look ] || problem "$(basename "$t"): $call of $p, a file hostile input aims at" ;;
    esac
    case $flags in
      read) allowed_read "$p" || problem "$(basename "$t"): $call of $p outside the allowed folders" ;;
      write) case $p in "$work"/out-* | "$work"/out-*/* | /dev/null) ;; *) problem "$(basename "$t"): $call of $p outside the output folder" ;; esac ;;
    esac
  done < <(paths "$t")
done

# The resource and scenario tests: their hostile cases aim at secret.txt, /dev/zero, /etc/hostname
# and /etc/passwd; none of these is ever opened for reading.
strace -f -qq -e trace=open,openat -e signal=none -o "$work/tests.trace" \
  "$host_tests" --gtest_filter='ResourceFile.*:ScenarioFiles.*:Loader.*:Files.*' >"$work/tests.out" 2>&1 ||
  problem "the host's resource, scenario, loader and file tests failed under strace"
strace -f -qq -e trace=open,openat -e signal=none -o "$work/scenario-tests.trace" \
  "$scenario_tests" >"$work/scenario-tests.out" 2>&1 ||
  problem "the scenario tests failed under strace"
if grep -hE 'open(at)?\(' "$work/tests.trace" "$work/scenario-tests.trace" | grep -v 'O_WRONLY\|O_RDWR' |
  grep -E '"[^"]*(secret\.txt|/dev/zero|/etc/hostname|/etc/passwd)"'; then
  problem "a test's hostile input was opened (above)"
fi

[ "$fail" = 0 ] && echo "audit: no file opened or changed outside the allowed folders"
exit "$fail"
