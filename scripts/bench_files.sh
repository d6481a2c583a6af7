#!/usr/bin/env bash
# Installs one installer of many small files into one folder with `instub run` and times it
# against `tar -xf` of the same files: the host's name lookup must not grow with the folder.
#
#   scripts/bench_files.sh [INSTUB] [COUNT...]   default: build/release/tools/instub, 1000 4000
# Prints, per count, the median of 5 interleaved rounds (wall seconds) of each and the
# ratio, and the getdents64 calls of one install when strace is at hand.
set -euo pipefail
cd "$(dirname "$0")/.."
instub="$(realpath "${1:-build/release/tools/instub}")"
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 4000)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

for count in "${counts[@]}"; do
  dir="$work/$count"
  mkdir -p "$dir/src"
  {
    echo "default_dir = 'C:\\MANY'"
    echo "texts = 'texts.txt'"
  } >"$dir/manifest.toml"
  printf '[welcome]\nMany files\n' >"$dir/texts.txt"
  for ((index = 0; index < count; ++index)); do
    name=$(printf 'F%07d.TXT' "$index")
    printf 'file %d\n' "$index" >"$dir/src/$name"
    printf '[[file]]\nsource = "src/%s"\n' "$name" >>"$dir/manifest.toml"
  done
  "$instub" pack "$dir/manifest.toml" -o "$dir/I.EXE" >/dev/null
  tar -cf "$dir/files.tar" -C "$dir/src" .
  # welcome, the folder, copy info, then Esc on the last screen.
  printf 'enter enter enter esc\n' >"$dir/keys"
  run_times=() tar_times=()
  for round in 1 2 3 4 5; do
    rm -rf "$dir/drive" "$dir/tar"
    mkdir -p "$dir/drive" "$dir/tar"
    run_times+=("$(seconds "$instub" run --keys "$dir/keys" --drive "C=$dir/drive" "$dir/I.EXE")")
    tar_times+=("$(seconds tar -xf "$dir/files.tar" -C "$dir/tar")")
  done
  installed=$(find "$dir/drive/MANY" -type f | wc -l)
  run=$(printf '%s\n' "${run_times[@]}" | median)
  tar=$(printf '%s\n' "${tar_times[@]}" | median)
  printf '%5d files: instub run %.3f s (%d installed), tar -xf %.3f s, ratio %.2f\n' \
    "$count" "$run" "$installed" "$tar" "$(awk -v a="$run" -v b="$tar" 'BEGIN { print a / b }')"
  if command -v strace >/dev/null; then
    rm -rf "$dir/drive" && mkdir -p "$dir/drive"
    calls=$(strace -f -c -e trace=getdents64 "$instub" run --keys "$dir/keys" --drive "C=$dir/drive" \
      "$dir/I.EXE" 2>&1 >/dev/null | awk '/getdents64/ { print $4 }')
    printf '       getdents64 calls in one install: %s\n' "${calls:-0}"
  fi
done
