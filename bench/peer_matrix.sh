#!/usr/bin/env bash
# Runs the whole Class 1 peer matrix at real time through the virtual line
# (every rate in both resolutions, every peer the tests know) and prints it
# as a Markdown table for the README. Takes about half an hour.
#   bench/peer_matrix.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target send_line_tests reception_line_tests vline_tests tarno rastron vline tarno_font >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
run() {  # binary, gtest filter
  "$build/$1" --gtest_also_run_disabled_tests --gtest_filter="$2" 2>&1 | grep -E '^\[ +(OK|FAILED) +\]' |
    grep -v ' tests\?, listed below' >>"$out" || true
}
run tests/send/send_line_tests "DISABLED_FullPeerMatrix/*"
run tests/send/send_line_tests "Peers/*"
run tests/reception_sessions/reception_line_tests "*RealTime*"
echo "| call | result | time |"
echo "|---|---|---|"
sort -u "$out" | sed -E 's/^\[ +(OK|FAILED) +\] ([^ ]+)[^(]*(\(([0-9]+) ms\))?.*/\2 \1 \4/' |
  while read -r name verdict ms; do
    name=${name#DISABLED_}
    [ -n "$ms" ] && ms="$((ms / 1000)) s"
    [ "$verdict" = OK ] && verdict=pass || verdict=FAIL
    echo "| ${name} | ${verdict} | ${ms} |"
  done
