#!/bin/bash
# The link check on a small archive whose two objects call each other (a circle that must be
# reported, beside a third object that only calls in), then on the layer archives in the wrong
# order (layer 1 below layer 0, which it needs: that must be reported), then in their order,
# where nothing may be.
# Usage: link_check_test.sh CHECK_SCRIPT LIB0 LIB1 ... (lowest first)
set -u
source "$(dirname "$0")/expect_run.sh"
check=$1
shift
new_fixture_tree
printf 'int pong(int);\nint ping(int n) { return n ? pong(n - 1) : 0; }\n' > "$tree/ping.cpp"
printf 'int ping(int);\nint pong(int n) { return n ? ping(n - 1) : 1; }\n' > "$tree/pong.cpp"
printf 'int ping(int);\nint serve() { return ping(3); }\n' > "$tree/serve.cpp"
for f in ping pong serve; do
    "${CXX:-c++}" -c -o "$tree/$f.o" "$tree/$f.cpp" || exit 1
done
ar rcs "$tree/libcircle.a" "$tree/ping.o" "$tree/pong.o" "$tree/serve.o"
expect_run circle 1 'libcircle.a: call cycle: ping pong' bash "$check" "$tree/libcircle.a"
if bash "$check" "$2" "$1" > /dev/null; then
    echo "layer 1 placed below layer 0 was not reported"
    exit 1
fi
expect_run "in order" 0 '' bash "$check" "$@"
echo "no layer takes a symbol from above, no objects call in a circle"
