#!/usr/bin/env bash
# Builds installers with minipack.py (a packer written only from docs/format.md) and
# checks that instub accepts them: verify says OK, extract gives back the files byte
# for byte, headless runs install them, and the real stub on each DOS kernel found under
# QEMU leaves what instub run leaves.
#
# Usage: run.sh [INSTUB]   (or INSTUB in the environment)
set -u

INSTUB=${1:-${INSTUB:-}}
if [ -z "$INSTUB" ] || [ ! -x "$INSTUB" ]; then
    echo "usage: run.sh PATH-TO-INSTUB (or set INSTUB)" >&2
    exit 2
fi
INSTUB=$(cd "$(dirname "$INSTUB")" && pwd)/$(basename "$INSTUB")
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/minipack.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export TZ=UTC   # DOS time stamps are local time; make them read back the same

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# compare_dir DIR EXPECT [EXTRA...]: DIR holds exactly the files EXPECT lists (plus the
# names EXTRA), each the same bytes as its source.
compare_dir() {
    local dir=$1 expect=$2; shift 2
    local want got name src bad=0
    want=$( { cut -d' ' -f1 "$expect"; for name in "$@"; do echo "$name"; done; } | sort)
    got=$(cd "$dir" && find . -mindepth 1 -printf '%P\n' | sort)
    if [ "$want" != "$got" ]; then
        echo "  expected: $(echo $want)"
        echo "  found:    $(echo $got)"
        bad=1
    fi
    while read -r name src; do
        if ! cmp -s "$dir/$name" "$WORK/$src"; then
            echo "  $name differs from $src"
            bad=1
        fi
    done < "$expect"
    return $bad
}

# ---- the packer's own checks: the worked example, CRC-32, encoder/decoder round trips
if python3 "$HERE/minipack.py" --selftest; then pass "minipack self test"; else fail "minipack self test"; fi

"$INSTUB" stub -o "$WORK/STUB.EXE" || { echo "FAIL: instub stub"; exit 1; }
python3 "$HERE/makejobs.py" "$WORK" || { echo "FAIL: makejobs.py"; exit 1; }

TITLE="Minipack Test Title"
for job in plain variants update reset emptygroup lint; do
    title=()
    [ "$job" = plain ] && title=(--title "$TITLE")
    if ! python3 "$HERE/minipack.py" --stub "$WORK/STUB.EXE" "$WORK/$job.json" \
            -o "$WORK/$job.exe" --stats "${title[@]}" > "$WORK/$job.stats"; then
        fail "$job: minipack"
        continue
    fi
    [ "$job" = emptygroup ] && continue   # only run, below
    [ "$job" = lint ] && continue         # only linted, below
    out=$("$INSTUB" verify "$WORK/$job.exe"); rc=$?
    if [ $rc -eq 0 ] && [[ "$out" == OK:* ]]; then
        pass "$job: verify: $out"
    else
        fail "$job: verify status $rc: $out"
    fi
    for expect in "$WORK"/expect/"$job".*; do
        variant=${expect##*.}
        dest="$WORK/extract-$job-$variant"
        if ! "$INSTUB" extract -q --variant "$variant" "$WORK/$job.exe" "$dest"; then
            fail "$job: extract --variant $variant"
        elif compare_dir "$dest" "$expect"; then
            pass "$job: extract --variant $variant gives the files back"
        else
            fail "$job: extract --variant $variant"
        fi
    done
done

# ---- instub lint: no warning for the sound jobs, the expected ones for the lint job
for job in plain update; do
    # Notes only say what the user will see; a sound job has no warning.
    warnings=$("$INSTUB" lint "$WORK/$job.exe" 2>&1); rc=$?
    warnings=$(printf '%s\n' "$warnings" | grep -v ': note: ')
    if [ $rc -eq 0 ] && [ -z "$warnings" ]; then pass "$job: lint finds nothing"
    else fail "$job: lint status $rc: $warnings"; fi
done
# Both variants bring their own welcome and done: the shared ones are never shown.
warnings=$("$INSTUB" lint "$WORK/variants.exe" 2>&1 | grep -v ': note: ' |
    sed 's/^.*: warning: //' | sort)
hidden="is found by no variant: an earlier section of that name comes first for each of them"
[ "$warnings" = "$(printf 'section [done] %s\nsection [welcome] %s' "$hidden" "$hidden")" ] \
    && pass "variants: lint finds the shared welcome and done that no variant shows" \
    || fail "variants: lint gives: $warnings"
"$INSTUB" lint "$WORK/lint.exe" 2> "$WORK/lint.out"; rc=$?
sed -n 's/^.*: warning: //p' "$WORK/lint.out" | sort > "$WORK/lint.got"
sort "$WORK/lint.warnings" > "$WORK/lint.want"
if [ $rc -eq 0 ] && cmp -s "$WORK/lint.got" "$WORK/lint.want" \
        && ! grep -qv "^$WORK/lint.exe: " "$WORK/lint.out"; then
    pass "lint: every expected warning, one line each"
else
    fail "lint: status $rc, warnings differ:"
    diff "$WORK/lint.want" "$WORK/lint.got" | sed 's/^/  /'
fi
if "$INSTUB" lint --werror "$WORK/lint.exe" 2> /dev/null; then fail "lint --werror: status 0"
else pass "lint --werror: status 1"; fi

# ---- what the jobs were built to exercise (stats: label decoded block codes generations)
stat_field() { awk -v l="$2" -v f="$3" '$1 == l { print $f }' "$WORK/$1.stats"; }
check_stat() {  # job label field expected description
    local got; got=$(stat_field "$1" "$2" "$3")
    if [ "$got" = "$4" ]; then pass "$1: $5"; else fail "$1: $5 (got '$got', want '$4')"; fi
}
[ "$(stat_field reset text 5)" -gt 1 ] 2>/dev/null \
    && pass "reset: the text block needs $(stat_field reset text 5) dictionary generations" \
    || fail "reset: the text block does not reach a dictionary reset"
check_stat reset GEN0.BIN#1 4 3839 "GEN0.BIN: one code short of a full generation"
check_stat reset GEN1.BIN#1 5 1 "GEN1.BIN: its last code is the generation's last (n = 4095)"
check_stat reset GEN1.BIN#1 4 3840 "GEN1.BIN: 3840 codes"
check_stat reset GEN2.BIN#1 5 2 "GEN2.BIN: its last code is the first of a new generation"
check_stat reset GEN3.BIN#1 4 3842 "GEN3.BIN: two codes into the new generation"
check_stat plain BIG.BIN#3 2 7232 "BIG.BIN: three pieces, the last one 7232 bytes"
check_stat plain EXACT.BIN#2 2 16384 "EXACT.BIN: two full pieces"
check_stat plain EDGE.BIN#2 2 1 "EDGE.BIN: a last piece of one byte"
big_packed=$(awk '$1 ~ /^BIG\.BIN#/ { s += $3 } END { print s }' "$WORK/plain.stats")
[ "${big_packed:-0}" -gt 8192 ] && pass "BIG.BIN: $big_packed packed bytes" \
    || fail "BIG.BIN packs to only ${big_packed:-?} bytes"

# ---- time stamps: 2024-05-17 13:45:31 is stored with second / 2
stamp=$(date -r "$WORK/extract-plain-1/README.TXT" '+%Y-%m-%d %H:%M:%S' 2>/dev/null)
[ "$stamp" = "2024-05-17 13:45:30" ] && pass "README.TXT keeps its DOS time stamp" \
    || fail "README.TXT time stamp is '$stamp', not 2024-05-17 13:45:30"

# ---- headless installations
# run_install JOB KEYS: installs JOB.exe on a fresh drive C: (prepared by the caller in
# $WORK/run-JOB/c), the key script given as a string; snapshots in $WORK/run-JOB/snaps.
run_install() {
    local job=$1 keys=$2 rc
    echo "$keys" > "$WORK/run-$job/keys"
    "$INSTUB" run --drive "C=$WORK/run-$job/c" --keys "$WORK/run-$job/keys" \
        --snapshots "$WORK/run-$job/snaps" --free-kb 100000 "$WORK/$job.exe" \
        > "$WORK/run-$job/out" 2>&1
    rc=$?
    if [ $rc -ne 0 ]; then
        fail "$job: instub run ended with status $rc"
        sed 's/^/  /' "$WORK/run-$job/out"
        return 1
    fi
    pass "$job: headless installation ends with status 0"
}
# shows SNAPSHOT TEXT: the snapshot's screen rows hold TEXT
shows() { head -25 "$1" | grep -qF -- "$2"; }
prepare() { rm -rf "$WORK/run-$1"; mkdir -p "$WORK/run-$1/c"; }

# plain: welcome, directory, copy notice, then Esc at the CONFIG.EXE offer
prepare plain
if run_install plain "enter enter enter esc"; then
    s="$WORK/run-plain/snaps"
    head -1 "$s/0001.txt" | grep -qF "$TITLE" && pass "plain: the title shows" \
        || fail "plain: the title '$TITLE' is not on the first row"
    shows "$s/0001.txt" "Welcome to Mini Product" && shows "$s/0002.txt" "C:\\MINIPROD" \
        && shows "$s/0003.txt" "Ready to copy the files." \
        && shows "$s/0004.txt" "Mini Product is ready. Press Esc to end." \
        && pass "plain: welcome, dir, copyinfo and config screens" \
        || fail "plain: the screens are not welcome, dir, copyinfo, config"
    compare_dir "$WORK/run-plain/c/MINIPROD" "$WORK/expect/plain.1" \
        && pass "plain: installed files match" || fail "plain: installed files"
fi

# variants: the menu, Down to the second variant
prepare variants
if run_install variants "down enter enter enter enter esc"; then
    s="$WORK/run-variants/snaps"
    # 0001 and 0002: the menu (Down, Enter); 0003: the second variant's own welcome
    shows "$s/0001.txt" "Minimal installation" \
        && shows "$s/0003.txt" "Welcome to the minimal installation" \
        && pass "variants: the menu and the second variant's welcome" \
        || fail "variants: menu or the second variant's own welcome section missing"
    compare_dir "$WORK/run-variants/c/MINIPROD" "$WORK/expect/variants.2" \
        && pass "variants: variant 2 installs its files" || fail "variants: installed files"
fi

# update: the earlier version V1.0 is in the target folder; V0.9 (wrong CRC) is not
for job in update emptygroup; do
    prepare $job
    mkdir -p "$WORK/run-$job/c/MINIPROD"
    while read -r name src; do cp "$WORK/$src" "$WORK/run-$job/c/MINIPROD/$name"; done \
        < "$WORK/old/files.txt"
    if run_install $job "enter enter enter enter esc"; then
        shows "$WORK/run-$job/snaps/0003.txt" "Found earlier version V1.0." \
            && pass "$job: recognises V1.0" || fail "$job: the rev screen does not name V1.0"
        compare_dir "$WORK/run-$job/c/MINIPROD" "$WORK/expect/update.1" OLDLIB.BIN \
            && cmp -s "$WORK/run-$job/c/MINIPROD/OLDLIB.BIN" "$WORK/old/oldlib.bin" \
            && pass "$job: installed files match" || fail "$job: installed files"
    fi
done

# update into an empty folder (a missing one gives nodir): the norev screen
prepare update
mkdir -p "$WORK/run-update/c/MINIPROD"
echo "enter enter" > "$WORK/run-update/keys"
"$INSTUB" run --drive "C=$WORK/run-update/c" --keys "$WORK/run-update/keys" \
    --snapshots "$WORK/run-update/snaps" --free-kb 100000 "$WORK/update.exe" \
    > "$WORK/run-update/out" 2>&1
shows "$WORK/run-update/snaps/0003.txt" "No earlier version of Mini Product was found." \
    && pass "update: norev without an earlier version" \
    || fail "update: no norev screen without an earlier version"

# ---- the same installations on each DOS kernel under QEMU: the real stub on a real DOS
# kernel must leave what instub run leaves (snapshots, status, files and their time stamps).
# side_by_side KERNEL JOB KEYS [OLD]: runs JOB.exe under run and qemu --dos KERNEL on fresh
# copies of one drive C: (with the earlier version's files in MINIPROD when OLD is given).
side_by_side() {
    local kernel=$1 job=$2 keys=$3 old=${4:-} side rc
    local label
    label=$(basename "$kernel")
    for side in run qemu; do
        local base="$WORK/side-$label-$job/$side"
        local dos=()
        [ "$side" = qemu ] && dos=(--dos "$kernel")
        rm -rf "$base"; mkdir -p "$base/c"
        if [ -n "$old" ]; then
            mkdir -p "$base/c/MINIPROD"
            while read -r name src; do cp "$WORK/$src" "$base/c/MINIPROD/$name"; done \
                < "$WORK/old/files.txt"
            touch -d '2001-02-03 04:05:06' "$base/c/MINIPROD"/*
        fi
        echo "$keys" > "$base/keys"
        "$INSTUB" "$side" "${dos[@]}" --drive "C=$base/c" --keys "$base/keys" --snapshots "$base/snaps" \
            --free-kb 100000 "$WORK/$job.exe" > "$base/out" 2>&1
        echo $? > "$base/status"
        (cd "$base/c" && find . -type f -printf '%P %s %TY-%Tm-%Td %TH:%TM:%.2TS\n' | sort) \
            > "$base/files"
    done
    local r="$WORK/side-$label-$job/run" q="$WORK/side-$label-$job/qemu"
    if cmp -s "$r/status" "$q/status" && diff -r "$r/snaps" "$q/snaps" > /dev/null \
            && cmp -s "$r/files" "$q/files" && diff -r "$r/c" "$q/c" > /dev/null; then
        pass "$job: run and $label agree (status $(cat "$r/status"), snapshots, files, stamps)"
    else
        fail "$job: run and $label differ (status $(cat "$r/status") and $(cat "$q/status"))"
        diff "$r/files" "$q/files" | sed 's/^/  /'
        diff -r "$r/snaps" "$q/snaps" | head -20 | sed 's/^/  /'
        sed 's/^/  qemu: /' "$q/out"
    fi
}
if command -v qemu-system-i386 > /dev/null && command -v mcopy > /dev/null; then
    # Each kernel instub qemu finds (its folder or image is the list's fourth column).
    mapfile -t kernels < <("$INSTUB" qemu --list-dos 2> "$WORK/list-dos.err" | cut -f4)
    if [ ${#kernels[@]} -eq 0 ]; then
        echo "skipped: the runs under QEMU: $(tail -1 "$WORK/list-dos.err")"
    fi
    for kernel in "${kernels[@]}"; do
        side_by_side "$kernel" plain "enter enter enter esc"
        side_by_side "$kernel" variants "down enter enter enter enter esc"
        side_by_side "$kernel" update "enter enter enter enter esc" old
        side_by_side "$kernel" reset "enter enter enter esc"
    done
else
    echo "skipped: the runs under QEMU (no qemu-system-i386 or mtools)"
fi

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
