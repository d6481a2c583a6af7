#!/usr/bin/env bash
# Draws the demo installer's screens as the pictures in docs/images/.
#
# Builds instub (release), packs examples/demo (and its update installer), runs each one
# headless with a key script that stops at the screen wanted, and keeps the picture that
# `instub run --png` drew at that key read. Everything that shows on the screens is fixed
# (file time stamps, the free space, the font), so a second run writes the same bytes.
#
# With --check, the pictures are drawn into a temporary folder and compared with those in
# docs/images instead; the status is 1 when any differs, is missing or is left over.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
instub=build/release/tools/instub
work=$(mktemp -d /tmp/instub-screens-XXXXXX)
trap 'rm -rf "$work"' EXIT
images=docs/images
check=false
if [ "${1:-}" = --check ]; then
    check=true
    images="$work/images"
fi

"$instub" pack -q examples/demo/demo.toml -o "$work/INSTALL.EXE"
"$instub" pack -q examples/demo/update/update.toml -o "$work/UPDATE.EXE"
mkdir -p "$images"

# The free space every drive reports, unless a picture asks for less: enough for the demo.
plenty_kb=20000
fresh_drive() { rm -rf "$work/c" && mkdir -p "$work/c"; }

# picture NAME PROGRAM KEYS [FREE_KB] [FROM_END]: runs PROGRAM on drive C: = $work/c with
# the key script and keeps the FROM_END-th picture from the end (default 1, the screen at
# the key read that found the script used up) as docs/images/NAME.png.
picture() {
    local name=$1 program=$2 keys=$3 free_kb=${4:-$plenty_kb} from_end=${5:-1}
    local shots="$work/shots-$name" status=0
    rm -rf "$shots"
    "$instub" run --drive "C=$work/c" --keys - --png "$shots" --free-kb "$free_kb" \
        "$work/$program" <<<"$keys" 2>"$work/stderr" || status=$?
    # A script that stops early ends the run with 125; any other ending means the keys
    # went past the screen wanted.
    if [ "$status" -ne 125 ] && [ "$status" -ne 0 ]; then
        echo "screenshots: $name: the run ended with status $status" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
    local chosen
    chosen=$(find "$shots" -name '*.png' | sort | tail -n "$from_end" | head -n 1)
    if [ -z "$chosen" ]; then
        echo "screenshots: $name: no picture was drawn" >&2
        exit 1
    fi
    cp "$chosen" "$images/$name.png"
    $check || echo "$images/$name.png"
}

# The full installation, screen by screen.
fresh_drive
picture menu INSTALL.EXE ''
picture welcome INSTALL.EXE 'enter'
picture dir INSTALL.EXE 'enter enter'
picture nodir INSTALL.EXE 'enter enter home del "d" enter'
picture nospace INSTALL.EXE 'enter enter enter' 40
fresh_drive
picture copyinfo INSTALL.EXE 'enter enter enter'
# Each "nokey" lets the check for Esc after one file find nothing; the space typed ahead
# is found after the eleventh file, and reading it draws the scrolled list.
fresh_drive
picture installing INSTALL.EXE \
    'enter enter enter enter nokey nokey nokey nokey nokey nokey nokey nokey nokey nokey ~" "' \
    "$plenty_kb" 2
fresh_drive
picture config INSTALL.EXE 'enter enter enter enter'
picture welcome-minimal INSTALL.EXE 'down enter'

# The update: over the full installation just made, and over an empty folder.
picture rev UPDATE.EXE 'enter enter'
fresh_drive
mkdir -p "$work/c/LANTERN"
picture norev UPDATE.EXE 'enter enter'

if $check; then
    differences=0
    { ls "$images"; ls docs/images; } | grep '\.png$' | sort -u >"$work/names"
    while read -r name; do
        if ! cmp -s "$images/$name" "docs/images/$name"; then
            echo "screenshots: docs/images/$name differs from what the demo shows now" >&2
            differences=1
        fi
    done <"$work/names"
    [ "$differences" -eq 0 ] && echo "screenshots: docs/images is up to date"
    exit "$differences"
fi
