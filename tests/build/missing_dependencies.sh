#!/bin/sh
# Configures the project as a machine without spandsp would (pkg-config finds
# nothing): with the tests on that must fail, naming what is missing; with
# -DTARNO_TESTS=OFF the programs still configure.
set -u
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if PKG_CONFIG_LIBDIR="$work/none" PKG_CONFIG_PATH= cmake -S "$source_dir" -B "$work/tests" >"$work/out" 2>&1; then
  echo "configured with the tests although spandsp cannot be found:"; cat "$work/out"; exit 1
fi
if ! grep -q "The tests need the virtual line" "$work/out"; then
  echo "the failure does not say what is missing:"; cat "$work/out"; exit 1
fi
if ! PKG_CONFIG_LIBDIR="$work/none" PKG_CONFIG_PATH= cmake -S "$source_dir" -B "$work/programs" -DTARNO_TESTS=OFF \
    >"$work/out" 2>&1; then
  echo "the programs alone do not configure:"; cat "$work/out"; exit 1
fi
echo "missing test dependencies stop the build"
