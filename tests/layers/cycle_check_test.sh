#!/bin/bash
# The include-cycle check on a small tree holding a three-module cycle within one layer, a
# same-layer include that closes no cycle and a module including its own header, then on the
# program's own sources. Guards against a check that passes whatever the tree holds, and one
# that takes a same-layer include or a file's own header for a cycle.
# Usage: cycle_check_test.sh CHECK_SCRIPT SRC_DIR
set -u
source "$(dirname "$0")/expect_run.sh"
check=$1
src=$2
new_fixture_tree
printf '#include "b.h"\n' > "$tree/a.cpp"
printf '#include "c.h"\n#include <cstdio>\n' > "$tree/b.h"
printf '#include "a.h"\n' > "$tree/c.cpp"
: > "$tree/a.h"
: > "$tree/c.h"
printf '#include "d.h"\n#include "a.h"\n' > "$tree/d.cpp"
: > "$tree/d.h"
printf '#include "d.h"\n#include "missing.h"\n' > "$tree/e.cpp"
expect_run fixture 1 'include cycle: a b c' bash "$check" "$tree"
expect_run sources 0 '' bash "$check" "$src"
echo "no include cycle"
