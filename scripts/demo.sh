#!/usr/bin/env bash
# Builds instub and the demo installer, and runs the demo in this terminal.
# The demo installs into a fresh folder that stands for drive C:.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
instub=build/release/tools/instub
mkdir -p build/demo
"$instub" pack examples/demo/demo.toml -o build/demo/INSTALL.EXE
target=$(mktemp -d /tmp/instub-demo-XXXXXX)
echo "Drive C: of the demo is $target"
"$instub" run --drive "C=$target" build/demo/INSTALL.EXE
echo "Installed into $target:"
find "$target" -type f | sort
