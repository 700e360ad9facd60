#!/bin/bash
# The layer check on a small tree with an upward include, a stray file and a clean file, then
# on the program's own sources. Guards against a check that passes whatever the tree holds.
# Usage: layer_check_test.sh CHECK_SCRIPT SRC_DIR
set -u
check=$1
src=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
printf '# fixture\n0 low\n1 high\n' > "$tree/layers.txt"
printf '#include "high.h"\n' > "$tree/low.cpp"
printf '#include "low.h"\n#include <cstdio>\n' > "$tree/high.cpp"
: > "$tree/low.h"
: > "$tree/high.h"
printf '#include "low.h"\n' > "$tree/stray.cpp"
out=$(bash "$check" "$tree")
status=$?
expected='low.cpp (layer 0) includes high.h (layer 1)
stray.cpp: in no layer'
if [ "$status" -ne 1 ] || [ "$out" != "$expected" ]; then
    echo "fixture: exit $status, output:"; echo "$out"
    exit 1
fi
out=$(bash "$check" "$src")
status=$?
if [ "$status" -ne 0 ] || [ -n "$out" ]; then
    echo "sources: exit $status, output:"; echo "$out"
    exit 1
fi
echo "layers hold"
