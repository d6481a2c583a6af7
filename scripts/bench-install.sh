#!/usr/bin/env bash
# Builds instub for release and compares installs with tar (bench/README.md, "Installs"):
# the largest installer of this machine's own files, packed and stored, and 1,000 and
# 4,000 small files, installed by `instub run` and `instub extract` against `tar -xf` of
# the same files; `instub pack` of a larger tree against `tar | compress -b12`; the peak
# RSS of `instub run`; and the floor, a program that only creates, writes, stamps and
# closes the same files (bench/install_floor.cpp), beside tar. CPU time, contenders in turn within each round, medians.
#
#   scripts/bench-install.sh [ROUNDS]     7 rounds by default
# Environment: BENCH_BUILD (build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-7}"
build="${BENCH_BUILD:-build/release}"

cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j4 --target instub >/dev/null
# The floor: the least a program can do to install the same files (bench/install_floor.cpp).
mkdir -p "$build/bench-install-work"
"${CXX:-c++}" -O2 -static -o "$build/bench-install-work/install_floor" bench/install_floor.cpp
python3 bench/bench_install.py "$build/tools/instub" "$build/bench-install-work" "$rounds" \
    "$build/bench-install-work/install_floor"
