#!/usr/bin/env bash
# Builds instub and the installer of the demo product (Lantern 2.0, examples/demo), and
# runs it in this terminal. The demo installs into a fresh folder that stands for drive C:.
# With "update" as the argument it then runs the Lantern 2.1 update over what was installed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
instub=build/release/tools/instub
work=$(mktemp -d /tmp/instub-demo-XXXXXX)
# The folder goes on every way out, Ctrl+C and failures included, unless asked to stay.
cleanup() {
    if [ -n "${INSTUB_DEMO_KEEP:-}" ]; then echo "Kept $work (INSTUB_DEMO_KEEP)"
    else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
mkdir -p "$work/c"
"$instub" pack -q examples/demo/demo.toml -o "$work/INSTALL.EXE"
"$instub" pack -q examples/demo/update/update.toml -o "$work/UPDATE.EXE"
echo "Drive C: of the demo is $work/c"
status=0
"$instub" run --drive "C=$work/c" "$work/INSTALL.EXE" || status=$?
if [ "${1:-}" = update ] && [ "$status" -eq 0 ]; then
    "$instub" run --drive "C=$work/c" "$work/UPDATE.EXE" || status=$?
fi
echo "The installer ended with status $status. Installed into $work/c:"
find "$work/c" -type f | sort
[ -n "${INSTUB_DEMO_KEEP:-}" ] || echo "(removed again; INSTUB_DEMO_KEEP=1 keeps it)"
# The installer's status is the script's, so that a failed installation fails the script.
exit "$status"
