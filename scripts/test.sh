#!/usr/bin/env bash
# Builds everything with warnings as errors, ASan and UBSan, and runs every test: among them
# the differential suite, every case under instub run, DOSBox and each DOS kernel found
# under QEMU (docs/dos.md; without one, those tests are reported as skipped).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset dev
cmake --build --preset dev
ctest --preset dev
