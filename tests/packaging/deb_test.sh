#!/usr/bin/env bash
# CPack builds a .deb of this build tree whose control fields and contents are what a Debian
# system expects: name, version, architecture, maintainer, section, description, library
# dependencies, the files under /usr with the right modes, no program but otp on the PATH,
# and a changelog whose latest entry is this version.
# Usage: deb_test.sh <source dir> <build dir> <project version>
set -u
source_dir=$1
build_dir=$2
version=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

command -v dpkg-deb >/dev/null || { echo "FAIL: dpkg-deb is not installed"; exit 1; }
arch=$(dpkg --print-architecture)
if ! cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$tmp" >"$tmp/log" 2>&1; then
    echo "FAIL: cpack failed:"
    cat "$tmp/log"
    exit 1
fi
deb=$tmp/otp_${version}_$arch.deb
[[ -f $deb ]] || { echo "FAIL: no $deb; cpack made: $(ls "$tmp")"; exit 1; }

# field <name> <expected value, or a pattern for [[ == ]]>
field() {
    local value
    value=$(dpkg-deb -f "$deb" "$1")
    # shellcheck disable=SC2053
    [[ $value == $2 ]] || fail "control field $1 is '$value', expected '$2'"
}
field Package otp
field Version "$version"
field Architecture "$arch"
field Section utils
field Priority optional
field Maintainer '?*<?*@?*>'
# Versions come from dpkg-shlibdeps, which reads them from the libraries the programs use.
field Depends '*libc6 (>= *'
field Depends '*libsodium23 (>= *'
# The C++ runtime is linked into the programs, so a start need not load it; a sanitizer build
# keeps it shared, beside the sanitizers' own runtimes.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libasan* || ($depends != *libstdc++* && $depends != *libgcc*) ]] ||
    fail "Depends names the C++ runtime: '$depends'"
description=$(dpkg-deb -f "$deb" Description)
[[ ${description%%$'\n'*} == "encrypt and decrypt with one-time pads" ]] ||
    fail "description summary is '${description%%$'\n'*}'"
[[ $description == *$'\n '?* ]] || fail "no extended description: '$description'"

contents=$(dpkg-deb -c "$deb" | awk '{print $1, $6}')
entries=("-rwxr-xr-x ./usr/bin/otp"
    "-rw-r--r-- ./usr/share/man/man1/otp.1.gz"
    "-rw-r--r-- ./usr/share/bash-completion/completions/otp"
    "-rw-r--r-- ./usr/share/doc/otp/README.md"
    "-rw-r--r-- ./usr/share/doc/otp/SECURITY.md"
    "-rw-r--r-- ./usr/share/doc/otp/copyright"
    "-rw-r--r-- ./usr/share/doc/otp/changelog.gz")
for program in $(diagnostic_programs "$source_dir"); do
    entries+=("-rwxr-xr-x ./usr/lib/otp/$program")
done
for entry in "${entries[@]}"; do
    grep -qxF -- "$entry" <<<"$contents" || fail "package lacks '$entry'"
done
outside=$(awk '{print $2}' <<<"$contents" | grep -v '^\./$' | grep -v '^\./usr/')
[[ -z $outside ]] || fail "package installs outside /usr: $outside"
on_path=$(awk '{print $2}' <<<"$contents" | grep -E '^\./usr/s?bin/.' | grep -vxF ./usr/bin/otp)
[[ -z $on_path ]] || fail "package puts more than otp on the PATH: $on_path"

dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/otp/changelog.gz >"$tmp/changelog.gz"
latest=$(gzip -dc "$tmp/changelog.gz" 2>/dev/null | head -n 1)
[[ $latest == "otp ($version) "* ]] || fail "the changelog's latest entry is '$latest', not $version"

finish "package check(s)" "package checks passed"
