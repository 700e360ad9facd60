#!/bin/bash
# The link check on the layer archives in the wrong order first (layer 1 below layer 0, which
# it needs: that must be reported), then in their order, where nothing may be.
# Usage: link_check_test.sh CHECK_SCRIPT LIB0 LIB1 ... (lowest first)
set -u
source "$(dirname "$0")/expect_run.sh"
check=$1
shift
if bash "$check" "$2" "$1" > /dev/null; then
    echo "layer 1 placed below layer 0 was not reported"
    exit 1
fi
expect_run "in order" 0 '' bash "$check" "$@"
echo "no layer takes a symbol from above"
