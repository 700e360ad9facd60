#!/bin/bash
# The layer check on a small tree with an upward include, a stray file and a clean file, then
# on the program's own sources. Guards against a check that passes whatever the tree holds.
# Usage: layer_check_test.sh CHECK_SCRIPT SRC_DIR
set -u
source "$(dirname "$0")/expect_run.sh"
check=$1
src=$2
new_fixture_tree
printf '# fixture\n0 low\n1 high\n' > "$tree/layers.txt"
printf '#include "high.h"\n' > "$tree/low.cpp"
printf '#include "low.h"\n#include <cstdio>\n' > "$tree/high.cpp"
: > "$tree/low.h"
: > "$tree/high.h"
printf '#include "low.h"\n' > "$tree/stray.cpp"
expect_run fixture 1 'low.cpp (layer 0) includes high.h (layer 1)
stray.cpp: in no layer' bash "$check" "$tree"
expect_run sources 0 '' bash "$check" "$src"
echo "layers hold"
