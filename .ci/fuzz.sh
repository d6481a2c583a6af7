#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build/fuzz and runs each one
# for a short while from its checked-in corpus. Fails when a target crashes, leaks, times
# out on an input or does not build. New inputs go to build/fuzz/corpus/NAME, crashes to
# build/fuzz/artifacts/.
#
#   .ci/fuzz.sh [SECONDS]    time per target, 20 by default
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
build=build/fuzz

# The fuzz preset: clang, RelWithDebInfo, INSTUB_FUZZ=ON, in build/fuzz.
cmake --preset fuzz >/dev/null

# Every target the build defines: one per fuzz/NAME_fuzz.cpp, and NAME_narrow beside those
# that decode LZW blocks (the decoder as the real-mode stub builds it), each run as long.
names=()
while read -r target; do
  names+=("${target#fuzz_}")
done < <(ninja -C "$build" -t targets all | sed -n 's/^\(fuzz_[a-z0-9_]*\): phony$/\1/p' | sort)
[ "${#names[@]}" -gt 0 ] || { echo "no fuzz targets in $build" >&2; exit 1; }
targets=("${names[@]/#/fuzz_}")
cmake --build --preset fuzz -j2 --target "${targets[@]}"

mkdir -p "$build/artifacts"
for name in "${names[@]}"; do
  work_corpus="$build/corpus/$name"
  mkdir -p "$work_corpus"
  seeds=()
  [ -d "fuzz/corpus/${name%_narrow}" ] && seeds=("fuzz/corpus/${name%_narrow}")
  echo "== fuzz_$name for ${seconds}s"
  # The first folder receives what the fuzzer finds; the checked-in seeds stay as they are.
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/${name}-" \
    "$work_corpus" "${seeds[@]}" 2>"$build/fuzz_$name.log" || {
      tail -n 60 "$build/fuzz_$name.log"
      echo "fuzz_$name failed; the input is in $build/artifacts/" >&2
      exit 1
    }
  grep -E "^(stat::number_of_executed_units|stat::new_units_added|#[0-9]+ +DONE)" \
    "$build/fuzz_$name.log" || true
done
echo "fuzzing: ${#names[@]} targets ran ${seconds}s each without a fault"
