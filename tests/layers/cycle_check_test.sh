#!/bin/bash
# The include-cycle check on a small tree holding a three-module cycle across two folders, a
# same-folder include that closes no cycle and a module including its own header, then on the
# program's own sources. Guards against a check that passes whatever the tree holds, and one
# that takes a same-folder include or a file's own header for a cycle.
# Usage: cycle_check_test.sh CHECK_SCRIPT SRC_DIR
set -u
source "$(dirname "$0")/expect_run.sh"
check=$1
src=$2
new_fixture_tree
mkdir -p "$tree/x" "$tree/y"
printf '#include "x/b.h"\n' > "$tree/x/a.cpp"
printf '#include "y/c.h"\n#include <cstdio>\n' > "$tree/x/b.h"
printf '#include "x/a.h"\n' > "$tree/y/c.cpp"
: > "$tree/x/a.h"
: > "$tree/y/c.h"
printf '#include "y/d.h"\n#include "x/a.h"\n' > "$tree/y/d.cpp"
: > "$tree/y/d.h"
printf '#include "y/d.h"\n#include "y/missing.h"\n' > "$tree/y/e.cpp"
expect_run fixture 1 'include cycle: x/a x/b y/c' bash "$check" "$tree"
expect_run sources 0 '' bash "$check" "$src"
echo "no include cycle"
