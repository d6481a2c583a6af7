#!/usr/bin/env bash
# Runs two builds of the DOS stub over the same installers on a DOS kernel under QEMU and says
# whether they behave alike: every screen of the demo and of its update (instub tour), and
# runs with several key scripts and machines (status, a screen before every key read, the
# last screen, and the files left with their sizes, contents and time stamps). For a change
# to the stub that must not change what it does, such as a refactoring.
#
#   scripts/compare-stubs.sh [--dos KERNEL] OLD.EXE NEW.EXE [INSTUB]
#
# INSTUB is the instub that packs and runs (build/dev/tools/instub, as the tests build it).
# KERNEL is what instub qemu --dos takes (default: the first kernel instub qemu finds; see
# docs/dos.md). Exit status 0 when every output agrees, 1 with the differences listed, 2 on
# a bad command line.
set -euo pipefail
dos=()
if [ "${1:-}" = --dos ]; then
    dos=(--dos "${2:?--dos needs a kernel}")
    shift 2
fi
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: scripts/compare-stubs.sh [--dos KERNEL] OLD.EXE NEW.EXE [INSTUB]" >&2
    exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
instub="${3:-$root/build/dev/tools/instub}"
work="$(mktemp -d /tmp/instub-stubs-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# name|keys|extra options: each runs the demo's installer into a fresh drive C:.
cases=(
    "accept-all|enter enter enter enter esc|"
    "config|enter enter enter enter enter|"
    "esc-welcome|esc|"
    "esc-dir|enter esc|"
    'other-dir|enter end "2" enter enter enter esc|'
    'bad-dir|enter end "*" enter esc|'
    "no-space|enter enter enter|--free-kb 10"
    "read-only|enter enter enter enter esc|--read-only C"
    "low-memory|enter|--conventional-kb 70"
)

run_side() {
    local side="$1" stub="$2" out="$work/$1"
    mkdir -p "$out"
    "$instub" pack -q "$root/examples/demo/demo.toml" --stub "$stub" -o "$out/INSTALL.EXE"
    "$instub" pack -q "$root/examples/demo/update/update.toml" --stub "$stub" \
        -o "$out/UPDATE.EXE"
    "$instub" tour --on qemu "${dos[@]}" "$out/INSTALL.EXE" -o "$out/tour-install" >/dev/null
    "$instub" tour --on qemu "${dos[@]}" "$out/UPDATE.EXE" -o "$out/tour-update" >/dev/null
    rm -f "$out"/tour-*/*.png "$out"/tour-*/index.html
    local each name keys options status
    for each in "${cases[@]}" "update|enter enter enter enter esc|"; do
        IFS='|' read -r name keys options <<<"$each"
        mkdir -p "$out/$name/c" "$out/$name/snapshots"
        printf '%s\n' "$keys" >"$out/$name/keys"
        program="$out/INSTALL.EXE"
        if [ "$name" = update ]; then
            # The update runs over what the first case installed.
            cp -a "$out/accept-all/c/." "$out/$name/c/"
            program="$out/UPDATE.EXE"
        fi
        status=0
        # shellcheck disable=SC2086
        "$instub" qemu "${dos[@]}" --drive "C=$out/$name/c" --keys "$out/$name/keys" \
            --snapshots "$out/$name/snapshots" --screen "$out/$name/screen" $options \
            "$program" >"$out/$name/stdout" 2>"$out/$name/stderr" || status=$?
        echo "$status" >"$out/$name/status"
        # Files keep the payload's time stamps; a folder's is the guest clock's, so only
        # files are listed with theirs (diff -r compares the contents).
        (cd "$out/$name/c" && find . -type f -printf '%p %s %TY-%Tm-%Td %TH:%TM\n' |
            LC_ALL=C sort) >"$out/$name/stamps"
        rm -f "$out/$name/keys"
    done
    rm -f "$out/INSTALL.EXE" "$out/UPDATE.EXE"
}

run_side old "$1" &
run_side new "$2" &
wait %1
wait %2
if diff -r "$work/old" "$work/new"; then
    echo "The two stubs behave alike in $(find "$work/old" -type f | wc -l) outputs."
    exit 0
fi
echo "The two stubs differ (above: old, then new)." >&2
exit 1
