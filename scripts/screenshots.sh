#!/usr/bin/env bash
# Draws the demo installer's screens as the pictures in docs/images/.
#
# Builds instub (release), packs examples/demo (and its update installer), and takes the
# README's pictures from `instub tour` of each. Everything that shows on the screens is
# fixed (file time stamps, the free space, the font), so a second run writes the same bytes.
#
# With --check, the pictures are drawn into a temporary folder and compared with those in
# docs/images instead; the status is 1 when any differs, is missing or is left over.
#
# With --on dosbox or --on qemu, the tours run the real stub under DOSBox or on a DOS kernel
# under QEMU (`instub tour --on`, and --dos KERNEL as for instub qemu; docs/dos.md), so
# that --check shows the real stub drawing the README's
# pictures. The harness pictures key reads only, so "done" still comes from the Linux run.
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
on=run
dos=()
while [ $# -gt 0 ]; do
    case "$1" in
    --check)
        check=true
        images="$work/images"
        ;;
    --on)
        on="${2:?--on needs run, dosbox or qemu}"
        shift
        ;;
    --dos)
        dos=(--dos "${2:?--dos needs a kernel}")
        shift
        ;;
    *)
        echo "screenshots: unknown argument $1 (--check, --on run|dosbox|qemu, --dos KERNEL)" >&2
        exit 2
        ;;
    esac
    shift
done

"$instub" pack -q examples/demo/demo.toml -o "$work/INSTALL.EXE"
"$instub" pack -q examples/demo/update/update.toml -o "$work/UPDATE.EXE"
mkdir -p "$images"

# The tour pictures every screen of every variant; the README shows these of them.
"$instub" tour --on "$on" "${dos[@]}" "$work/INSTALL.EXE" -o "$work/tour-demo" >/dev/null
"$instub" tour --on "$on" "${dos[@]}" "$work/UPDATE.EXE" -o "$work/tour-update" >/dev/null
if [ "$on" != run ]; then
    "$instub" tour "$work/INSTALL.EXE" -o "$work/tour-demo-run" >/dev/null
fi
while read -r name tour shot; do
    from="$work/$tour/$shot.png"
    [ -f "$from" ] || from="$work/$tour-run/$shot.png"
    cp "$from" "$images/$name.png"
    $check || echo "$images/$name.png"
done <<'PICTURES'
menu tour-demo 1-menu
welcome tour-demo 1-welcome
dir tour-demo 1-dir
nodir tour-demo 1-nodir
nospace tour-demo 1-nospace
copyinfo tour-demo 1-copyinfo
installing tour-demo 1-installing
done tour-demo 1-done
config tour-demo 1-config
welcome-minimal tour-demo 2-welcome
rev tour-update 1-rev
norev tour-update 1-norev
PICTURES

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
