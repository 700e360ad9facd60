#!/usr/bin/env bash
# The bash completion as bash calls it: COMP_WORDS and COMP_CWORD set, the exact COMPREPLY
# compared. Usage: completion_test.sh <source dir>
set -u
script=$1/completions/otp.bash
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# shellcheck source=/dev/null
source "$script" || { echo "FAIL: cannot source $script"; exit 1; }

# shellcheck source=/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

# Checksums of the fixture pads, 64 characters each.
pad_ab12=ab12$(printf '0%.0s' {1..60})
pad_ab34=ab34$(printf '1%.0s' {1..60})
pad_cd56=cd56$(printf '2%.0s' {1..60})
pad_hidden=.b99$(printf '3%.0s' {1..60})
pad_drive=ef78$(printf '4%.0s' {1..60})
pad_mnt=9a9a$(printf '5%.0s' {1..60})
pad_lower=7777$(printf '6%.0s' {1..60})

# A working directory with files and a pads directory, and empty mount roots so that a drive
# mounted on the machine running the test plays no part.
work=$tmp/work
mkdir -p "$work/pads" "$work/sub" "$tmp/root/media" "$tmp/root/run/media" "$tmp/root/mnt"
touch "$work/report.pdf" "$work/my file.txt" "$work/msg.otp.asc" "$work/sub/inner.txt"
for pad in "$pad_ab12" "$pad_ab34" "$pad_cd56" "$pad_hidden"; do
    touch "$work/pads/$pad.pad" "$work/pads/$pad.state"
done
# Names otp does not take for pads: temporary, too short (67), too long (72), not a pad.
touch "$work/pads/temp_1700000000_a1b2c3.pad" "$work/pads/ab56$(printf '7%.0s' {1..59}).pad" \
    "$work/pads/$pad_ab12.pad.bak" "$work/pads/notes.txt"
_otp_user_mount_roots=("$tmp/root/media" "$tmp/root/run/media")
_otp_plain_mount_roots=("$tmp/root/mnt")
# A home of the test's own: labels are read from ~/.otp/labels.
export HOME=$tmp/home
mkdir -p "$HOME"
cd "$work" || exit 1

# expect <expected COMPREPLY, one entry per line> <words of the command line...>
# The last word is the one being completed.
expect() {
    local expected=$1 actual
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _otp otp "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    actual=$(printf '%s\n' "${COMPREPLY[@]}")
    [[ ${#COMPREPLY[@]} -eq 0 ]] && actual=""
    [[ $actual == "$expected" ]] ||
        fail "'$*': expected [${expected//$'\n'/|}], got [${actual//$'\n'/|}]"
}

[[ $(complete -p otp) == "complete -F _otp otp" ]] || fail "otp is not registered: $(complete -p otp)"

# Commands and short flags.
expect "generate" otp gen
expect $'-g\n-e\n-d\n-f\n-l\n-h\n--help\n--version' otp -
expect "--version" otp --v
expect "list" otp li
expect "" otp Gen

# File names where a file is expected.
expect "report.pdf" otp -f rep
expect "my file.txt" otp -f 'my\ f'
expect "my file.txt" otp -f '"my f'
expect "sub/inner.txt" otp -f sub/in
expect "msg.otp.asc" otp -d ms
expect "-o" otp -d msg.otp.asc -
expect "report.pdf" otp -d msg.otp.asc -o re
expect "msg.otp.asc" otp decrypt msg.otp.asc -o ms
expect "msg.otp.asc" otp -f report.pdf "$pad_ab12" -o ms
expect "--allow-unauthenticated" otp -d -
expect "msg.otp.asc" otp -d --allow-unauthenticated ms
expect "-o" otp -d --allow-unauthenticated msg.otp.asc -
expect "report.pdf" otp -d --allow-unauthenticated msg.otp.asc -o re
expect "-" otp -d msg.otp.asc -o -
expect "-" otp -f report.pdf "$pad_ab12" -o -

# Pad checksums from ./pads where a pad is expected: not state files, hidden or temporary
# files.
expect "$pad_ab12"$'\n'"$pad_ab34" otp -f report.pdf ab
expect "$pad_ab34" otp -e ab3
expect "$pad_ab12"$'\n'"$pad_ab34"$'\n'"$pad_cd56" otp encrypt ""
expect "" otp -e AB
expect "" otp -e x
expect "" otp -e "$pad_ab12" ""                     # the text to encrypt

# Labels where a pad is expected, after the checksums; the file's first line is its header.
# Guards the labels being offered at all, and only those that match.
mkdir -p "$HOME/.otp"
printf '%s\n' "otp labels 1" "$pad_cd56 bob" "$pad_ab12 alice_2" >"$HOME/.otp/labels"
expect "bob" otp -e b
expect "$pad_ab12"$'\n'"$pad_ab34" otp -e ab
expect "alice_2" otp -f report.pdf al
expect "$pad_cd56" otp label c
expect "$pad_ab12"$'\n'"$pad_ab34"$'\n'"$pad_cd56"$'\nbob\nalice_2' otp handover ""
expect "sub" otp handover bob su
expect "--label" otp handover bob sub/ -
expect "" otp handover bob sub/ --label ""
expect $'handover\nhelp' otp h
rm "$HOME/.otp/labels"

# Options of -f after the pad, -a offered once.
expect $'-a\n-o' otp -f report.pdf "$pad_ab12" -
expect "-o" otp -f report.pdf "$pad_ab12" -a -
expect "-o" otp -f report.pdf "$pad_ab12" -o out.otp -a -

# Sizes for generate; nothing after list or help.
expect $'1024\n1GB' otp -g 1
expect "" otp list ""
expect "" otp help ""

# Pads from the directory OTP_PADS_DIR or the pads_directory preference names (absolute only).
mkdir -p "$tmp/elsewhere" "$HOME/.otp"
touch "$tmp/elsewhere/$pad_lower.pad"
OTP_PADS_DIR=$tmp/elsewhere expect "$pad_lower" otp -e ""
OTP_PADS_DIR=elsewhere expect "$pad_ab12"$'\n'"$pad_ab34"$'\n'"$pad_cd56" otp -e ""
printf 'default_pad=/x\npads_directory = %s\r\n' "$tmp/elsewhere" >"$HOME/.otp/otp.conf"
expect "$pad_lower" otp -f report.pdf ""
rm "$tmp/elsewhere/$pad_lower.pad" "$HOME/.otp/otp.conf"

# Pads on a mounted drive replace ./pads; /media and /run/media come before /mnt, and the
# directory name must begin with upper-case OTP.
mkdir -p "$tmp/root/mnt/OTP_X" "$tmp/root/media/alice/otp_lower" "$tmp/root/media/OTP_TOP"
touch "$tmp/root/mnt/OTP_X/$pad_mnt.pad" "$tmp/root/media/alice/otp_lower/$pad_lower.pad"
expect "$pad_mnt" otp -e ""
mkdir -p "$tmp/root/run/media/bob/OTP_SHARED"
touch "$tmp/root/run/media/bob/OTP_SHARED/$pad_drive.pad"
expect "$pad_drive" otp -f report.pdf ""

# The user's glob settings change neither the drive found nor the pads offered, and stay set.
shopt -s nocaseglob dotglob failglob
rm -r "$tmp/root/run/media/bob" "$tmp/root/mnt/OTP_X"
expect "$pad_ab12"$'\n'"$pad_ab34"$'\n'"$pad_cd56" otp -e ""
expect "" otp -e zz
shopt -q nocaseglob && shopt -q dotglob && shopt -q failglob || fail "shell options not restored"
shopt -u nocaseglob dotglob failglob

finish "completion case(s)" "all completion cases passed"
