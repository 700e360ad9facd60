#!/usr/bin/env bash
# lintian, the checker Debian runs on every upload, finds no error and no warning in the .deb
# that CPack builds of this build tree. Pedantic and informational tags are shown, not counted.
# Usage: lintian_test.sh <build dir> <project version>
set -u
build_dir=$1
version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

command -v lintian >/dev/null || { echo "FAIL: lintian is not installed (package lintian)"; exit 1; }
if ! cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$tmp" >"$tmp/log" 2>&1; then
    echo "FAIL: cpack failed:"
    cat "$tmp/log"
    exit 1
fi
deb=$tmp/otp_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || { echo "FAIL: no $deb; cpack made: $(ls "$tmp")"; exit 1; }

# With --fail-on none a non-zero status means lintian could not check the package at all
# (it then prints no tag, and says so only on standard error).
lintian --fail-on none --pedantic --display-info "$deb" >"$tmp/tags" 2>"$tmp/err"
status=$?
((status == 0)) || fail "lintian could not check the package (status $status): $(cat "$tmp/err")"

while read -r line; do
    case $line in
        E:* | W:*) fail "lintian: $line" ;;
        *) echo "lintian: $line" ;;
    esac
done <"$tmp/tags"

finish "lintian tag(s)" "lintian finds no error or warning"
