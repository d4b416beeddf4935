#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for a fixed number of
# inputs, seeded with the sample photos. FUZZ_RUNS (default 20000) or FUZZ_SECONDS (a time
# budget per target, used by `make fuzz`) set how long.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build/fuzz
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ missing (tools/setup installs clang and libclang-rt-14-dev)" >&2
  exit 1
fi
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DORVANTA_BUILD_FUZZ=ON -DORVANTA_BUILD_APP=OFF -DORVANTA_WERROR=ON >/dev/null
targets=()
for src in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
cmake --build "$out" --target "${targets[@]}" >/dev/null

samples=/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif
if [ -n "${FUZZ_SECONDS:-}" ]; then limit=(-max_total_time="$FUZZ_SECONDS"); else limit=(-runs="${FUZZ_RUNS:-20000}"); fi
for t in "${targets[@]}"; do
  corpus="$out/corpus/$t"
  mkdir -p "$corpus"
  if [ -d "$samples" ] && [ -z "$(ls -A "$corpus")" ]; then
    find "$samples" -name '*.jpg' -exec cp {} "$corpus/" \;
  fi
  if [ "$t" = image_headers_fuzz ] && [ ! -e "$corpus/rgba.ff" ]; then
    cp tests/image_util/fixtures/* "$corpus/"
  fi
  echo "fuzz: $t ${limit[*]}"
  "$out/$t" "${limit[@]}" -max_len=70000 -rss_limit_mb=2048 -print_final_stats=0 "$corpus" 2>"$out/$t.log" ||
    { tail -50 "$out/$t.log" >&2; exit 1; }
done
echo "fuzz: ok"
