#!/usr/bin/env bash
# Builds RASTRON and the conversion benchmark, then measures pages per second
# and peak memory beside netpbm's pbmtog3 and efax's efix.
#   bench/run_convert_bench.sh [pages] [repeats]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target rastron convert_bench tarno_font >/dev/null
"$build/bench/convert_bench" --rastron "$build/convert/rastron" --font "$build/TARNO.FNT" \
  --pages "${1:-20}" --repeat "${2:-5}"
