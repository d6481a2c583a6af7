#!/usr/bin/env bash
# Builds the release benchmarks and runs the codec comparison (bench/README.md) on a corpus
# of real files from this machine: text from /usr/share/doc (compressed files left out)
# and shared libraries from /usr/lib, each part cut at a fixed size, in name order, so
# that the same machine always gives the same corpus.
#
#   scripts/bench.sh [RUNS]     best of RUNS runs per program, 3 by default
# Environment: BENCH_PART_MB (16), BENCH_BUILD (build/bench).
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
part_mb="${BENCH_PART_MB:-16}"
build="${BENCH_BUILD:-build/bench}"

cmake --preset release -B "$build" -DINSTUB_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target bench_codec >/dev/null

work="$build/bench-work"
mkdir -p "$work"
list="$work/files.txt"
: >"$list"
# The first files in name order until the part holds part_mb MiB.
pick() {
  local limit=$((part_mb * 1024 * 1024)) total=0 size path
  while IFS= read -r -d '' path; do
    size=$(stat -c %s "$path")
    [ "$size" -gt 0 ] || continue
    printf '%s\n' "$path" >>"$list"
    total=$((total + size))
    [ "$total" -lt "$limit" ] || break
  done < <(find "$@" -print0 | LC_ALL=C sort -z)
}
pick /usr/share/doc -type f -size -4M ! -name '*.gz' ! -name '*.bz2' ! -name '*.xz' ! -name '*.zip'
pick /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size -4M -name '*.so*'
corpus="$work/corpus.tar"
tar -cf "$corpus" --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner \
  --files-from="$list" 2>/dev/null
"$build/bench/bench_codec" compare "$corpus" "$work" "$runs"
