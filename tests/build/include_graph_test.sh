#!/bin/sh
# The include-graph script on two small trees: it must name the folders of a
# cycle and fail, and pass a tree whose arrows all point one way. Includes of
# a header by its name alone (as the build's include paths find it) count,
# system headers and the test and tool folders do not.
set -u
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tree() {
  mkdir -p "$1/low" "$1/mid" "$1/top/sub" "$1/tests"
  printf '#include <strings.h>\n' >"$1/low/low.h"
  printf '#include "low.h"\n' >"$1/mid/mid.h"
  printf '#include "mid.h"\n#include "../low/low.h"\n' >"$1/top/sub/top.cpp"
  printf '#include "top.h"\n' >"$1/tests/uses_all.cpp"
  printf '#include "mid.h"\n' >"$1/top/top.h"
}

tree "$work/acyclic"
if ! sh "$script" "$work/acyclic" >"$work/out" 2>&1; then
  echo "an acyclic tree was reported as a cycle:"; cat "$work/out"; exit 1
fi
if ! grep -q "from the bottom up: low mid top$" "$work/out" || ! grep -q "top -> low (1), mid (2)" "$work/out"; then
  echo "the graph of the acyclic tree is wrong:"; cat "$work/out"; exit 1
fi

tree "$work/cyclic"
printf '#include "top.h"\n' >>"$work/cyclic/low/low.h"
if sh "$script" "$work/cyclic" >"$work/out" 2>&1; then
  echo "a cycle low -> top -> mid -> low passed:"; cat "$work/out"; exit 1
fi
for arrow in "low -> top" "top -> mid" "mid -> low"; do
  if ! grep -q "^  $arrow\$" "$work/out"; then
    echo "the cycle report lacks $arrow:"; cat "$work/out"; exit 1
  fi
done
# With a layers file: rooms inside a folder are folders of their own, and an
# arrow that points up the layers (or sideways) fails.
tree "$work/layered"
mkdir -p "$work/layered/tools"
printf '# bottom up\nlow\nmid\ntop/sub\ntop\n' >"$work/layered/tools/layers.txt"
if ! sh "$script" "$work/layered" >"$work/out" 2>&1 || ! grep -q "top/sub -> low (1), mid (1)" "$work/out"; then
  echo "a layered tree with a room failed or lost its room:"; cat "$work/out"; exit 1
fi
printf 'mid\nlow\ntop/sub top\n' >"$work/layered/tools/layers.txt"
if sh "$script" "$work/layered" >"$work/out" 2>&1; then
  echo "arrows up the layers passed:"; cat "$work/out"; exit 1
fi
if ! grep -qF "upward arrow: mid -> low (1)" "$work/out" || grep -q "upward arrow: top" "$work/out"; then
  echo "the upward arrows are reported wrong:"; cat "$work/out"; exit 1
fi
printf 'low\nmid\ntop\n' >"$work/layered/tools/layers.txt"
printf 'top/sub\n' >>"$work/layered/tools/layers.txt"
printf '#include "top.h"\n' >"$work/layered/mid/extra.cpp"
if sh "$script" "$work/layered" >"$work/out" 2>&1 || ! grep -qF "upward arrow: mid -> top (1)" "$work/out"; then
  echo "an arrow to a higher room's folder passed:"; cat "$work/out"; exit 1
fi
echo "the include graph finds cycles and upward arrows and passes one-way trees"
