#!/usr/bin/env bash
# The commands of the man page's EXAMPLES, run one after the other with the built otp in a
# fresh directory, do what the page says: each succeeds, the block and both encrypted files
# decrypt to what went in, the pad lands on the drive.
# Usage: man_examples_test.sh <source dir> <otp binary>
set -u
# shellcheck source=/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/private_home.sh"
private_home "${BASH_SOURCE[0]}" "$@"
# As root, the examples run with empty mount roots of their own, so a drive the host has
# mounted is never taken for the pads drive.
if ((EUID == 0)) && [[ -z ${OTP_PRIVATE_MOUNT_ROOTS:-} ]] && command -v unshare >/dev/null; then
    exec env OTP_PRIVATE_MOUNT_ROOTS=1 unshare -m bash -c 'mount --make-rprivate / &&
        for d in /media /run/media /mnt; do [[ ! -d $d ]] || mount -t tmpfs tmpfs "$d" || exit 1
        done && exec bash "$0" "$@"' "${BASH_SOURCE[0]}" "$@"
fi
page=$(realpath "$1/docs/otp.1")
otp=$(realpath "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

mkdir -p "$tmp/bin" "$tmp/home" "$tmp/work" "$tmp/drive/OTP_ALICE_BOB"
ln -s "$otp" "$tmp/bin/otp"
export PATH="$tmp/bin:/usr/bin:/bin" HOME=$tmp/home
cd "$tmp/work" || exit 1
head -c 1000 /dev/urandom >report.pdf
cp report.pdf original.pdf

# The example lines: the no-fill blocks of the EXAMPLES section, with groff's \- as -.
mapfile -t examples < <(sed -n '/^\.SH EXAMPLES/,/^\.SH /p' "$page" |
    sed -n '/^\.nf$/,/^\.fi$/p' | grep -v '^\.' | sed 's/\\-/-/g')
((${#examples[@]} >= 8)) || fail "only ${#examples[@]} example lines: ${examples[*]}"

# What the examples leave to the reader: a small pad instead of 100 MiB, the prefix of the pad
# just made, and a drive mounted in the test directory.
prefix=
for i in "${!examples[@]}"; do
    line=${examples[i]//100MB/64KB}
    line=${line//\/media\/alice\//$tmp/drive/}
    [[ -n $prefix ]] && line=${line//3f9a/$prefix}
    bash -c "$line" </dev/null >"$tmp/out.$i" 2>"$tmp/err.$i"
    status=$?
    ((status == 0)) || fail "'$line' exited with $status: $(cat "$tmp/out.$i" "$tmp/err.$i")"
    if [[ -z $prefix ]]; then
        pads=(pads/*.pad)
        [[ -f ${pads[0]} ]] && prefix=$(basename "${pads[0]}" | cut -c 1-8)
    fi
    [[ $line == "otp -d < message.asc" ]] && { [[ $(cat "$tmp/out.$i") == "Meet at noon" ]] ||
        fail "'$line' printed '$(cat "$tmp/out.$i")'"; }
done

[[ -n $prefix ]] || fail "no example made a pad"
for made in message.asc report.pdf.otp report.asc copy.pdf; do
    [[ -s $made ]] || fail "the examples made no $made"
done
cmp -s original.pdf report.pdf || fail "report.pdf.otp did not decrypt to the original"
cmp -s original.pdf copy.pdf || fail "report.asc did not decrypt to the original"
[[ -f $(echo "$tmp/drive/OTP_ALICE_BOB/$prefix"*.pad) && -f $(echo "$tmp/drive/OTP_ALICE_BOB/$prefix"*.state) ]] ||
    fail "the pad and its state file are not on the drive: $(ls "$tmp/drive/OTP_ALICE_BOB")"

finish "man page example check(s)" "man page examples passed"
