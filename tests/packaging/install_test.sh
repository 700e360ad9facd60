#!/usr/bin/env bash
# cmake --install of this build tree puts exactly what a user needs under the chosen prefix
# (and below DESTDIR when set): the program alone in bin/, the diagnostic programs when they
# are built in lib/otp/ off the PATH, the compressed man page, the bash completion, the
# README, SECURITY.md, the copyright and the compressed changelog; the installed program runs.
# Usage: install_test.sh <source dir> <build dir> <project version>
set -u
# shellcheck source=/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/private_home.sh"
private_home "${BASH_SOURCE[0]}" "$@"
source_dir=$1
build_dir=$2
version=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

# check_tree <root of the installed tree> <the prefix as seen inside it>
check_tree() {
    local root=$1 prefix=$2 program path in_bin
    [[ -x $root/bin/otp && -f $root/bin/otp ]] || fail "$prefix/bin/otp missing"
    for program in $(diagnostic_programs "$source_dir"); do
        [[ -x $root/lib/otp/$program && -f $root/lib/otp/$program ]] ||
            fail "$prefix/lib/otp/$program missing"
    done
    in_bin=$(ls "$root/bin")
    [[ $in_bin == otp ]] || fail "$prefix/bin holds [${in_bin//$'\n'/ }], not otp alone"
    cmp -s "$source_dir/docs/otp.1" <(gzip -dc "$root/share/man/man1/otp.1.gz" 2>/dev/null) ||
        fail "$prefix/share/man/man1/otp.1.gz missing or not the man page"
    [[ ! -e $root/share/man/man1/otp.1 ]] || fail "$prefix/share/man/man1/otp.1 is not compressed"
    cmp -s "$source_dir/completions/otp.bash" "$root/share/bash-completion/completions/otp" ||
        fail "$prefix/share/bash-completion/completions/otp missing or not the completion"
    for doc in README.md SECURITY.md docs/copyright; do
        cmp -s "$source_dir/$doc" "$root/share/doc/otp/${doc#docs/}" ||
            fail "$prefix/share/doc/otp/${doc#docs/} missing or not the project's $doc"
    done
    cmp -s "$source_dir/docs/changelog" <(gzip -dc "$root/share/doc/otp/changelog.gz" 2>/dev/null) ||
        fail "$prefix/share/doc/otp/changelog.gz missing or not the changelog"
    for path in share/man/man1/otp.1.gz share/doc/otp/changelog.gz share/doc/otp/copyright; do
        [[ $(stat -c %a "$root/$path" 2>/dev/null) == 644 ]] || fail "$prefix/$path is not mode 644"
    done
    local first_line
    first_line=$("$root/bin/otp" --help | head -n 1)
    [[ $first_line == "Ferrule - One Time Pad Implementation v$version" ]] ||
        fail "installed otp --help begins with '$first_line'"
}

# A plain prefix.
if cmake --install "$build_dir" --prefix "$tmp/prefix" >"$tmp/log" 2>&1; then
    check_tree "$tmp/prefix" "<prefix>"
else
    fail "cmake --install --prefix failed: $(cat "$tmp/log")"
fi

# A staged install, as packagers run it: nothing may land outside DESTDIR/prefix.
if DESTDIR=$tmp/stage cmake --install "$build_dir" --prefix /opt/otp >"$tmp/log" 2>&1; then
    check_tree "$tmp/stage/opt/otp" "DESTDIR/opt/otp"
    stray=$(find "$tmp/stage" -mindepth 1 -not -path "$tmp/stage/opt" -not -path "$tmp/stage/opt/otp*")
    [[ -z $stray ]] || fail "installed outside the prefix: $stray"
else
    fail "DESTDIR=... cmake --install --prefix /opt/otp failed: $(cat "$tmp/log")"
fi

finish "install check(s)" "install checks passed"
