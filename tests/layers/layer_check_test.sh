#!/bin/bash
# The layer check on a small tree with an upward include, an include of no folder, a file in
# no layer, a .cpp without its own header and a clean pair, then on the program's own sources.
# Guards against a check that passes whatever the tree holds.
# Usage: layer_check_test.sh CHECK_SCRIPT SRC_DIR
set -u
source "$(dirname "$0")/expect_run.sh"
check=$1
src=$2
new_fixture_tree
mkdir -p "$tree/low" "$tree/high" "$tree/stray"
printf '# fixture\n0 low\n1 high\n' > "$tree/layers.txt"
printf '#include "low/a.h"\n#include "high/b.h"\n' > "$tree/low/a.cpp"
printf '#include "low/a.h"\n#include <cstdio>\n#include "otp_version.h"\n' > "$tree/high/b.cpp"
: > "$tree/low/a.h"
: > "$tree/high/b.h"
printf '#include "a.h"\n' > "$tree/high/c.h"
printf '#include "high/c.h"\n' > "$tree/high/headerless.cpp"
: > "$tree/stray/d.h"
expect_run fixture 1 'high/c.h (high) includes a.h, which is in no layer
stray/d.h: in no layer
high/headerless.cpp: has no header of its own
low/a.cpp (low) includes high/b.h (high)' bash "$check" "$tree"
expect_run sources 0 '' bash "$check" "$src"
echo "layers hold"
