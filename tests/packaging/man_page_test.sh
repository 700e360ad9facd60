#!/usr/bin/env bash
# The man page renders without a warning, has the usual sections, carries the project's
# version, and documents every command the program's usage text lists.
# Usage: man_page_test.sh <source dir> <project version> <otp binary>
set -u
# shellcheck source=/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/private_home.sh"
private_home "${BASH_SOURCE[0]}" "$@"
page=$1/docs/otp.1
version=$2
otp=$3
# shellcheck source=/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

command -v groff >/dev/null || { echo "FAIL: groff is not installed (package groff-base)"; exit 1; }

warnings=$(groff -man -ww -z "$page" 2>&1)
status=$?
[[ $status -eq 0 && -z $warnings ]] || fail "groff -man -ww -z: status $status: $warnings"

sections=$(sed -n 's/^\.SH //p' "$page" | tr -d '"')
expected=$'NAME\nSYNOPSIS\nDESCRIPTION\nCOMMANDS\nFILES\nENVIRONMENT\nEXIT STATUS\nEXAMPLES\nSECURITY\nSEE ALSO'
[[ $sections == "$expected" ]] || fail "sections are [${sections//$'\n'/|}]"

title_version=$(sed -n 's/^\.TH OTP 1 [0-9-]* "otp \([^"]*\)".*/\1/p' "$page")
[[ $title_version == "$version" ]] || fail ".TH names version '$title_version', not '$version'"
while read -r mentioned; do
    [[ $mentioned == "v$version" ]] || fail "the page mentions $mentioned, the program is v$version"
done < <(grep -o 'v[0-9][0-9]*\.[0-9][0-9]*\.[0-9][0-9]*' "$page")

# The synopsis as rendered, one form per line, and the command forms of the usage text.
synopsis=$(MANWIDTH=200 groff -man -Tutf8 -P-cbou "$page" 2>/dev/null |
    sed -n '/^SYNOPSIS/,/^DESCRIPTION/p' | sed 's/^ *//')
usage=$("$otp" --help) || fail "$otp --help exited with status $?"
forms=$(sed -n '/^Usage:$/,/^$/s/^  [^ ]*otp \([^ ]*\) .* - .*/\1/p' <<<"$usage")
[[ -n $forms ]] || fail "no command forms in the usage text of $otp"
while read -r form; do
    grep -qx "otp $form.*" <<<"$synopsis" || fail "the synopsis lacks 'otp $form'"
done <<<"$forms"
# Each form also has its entry among the commands, headed by the form itself.
commands=$(MANWIDTH=200 groff -man -Tutf8 -P-cbou "$page" 2>/dev/null |
    sed -n '/^COMMANDS/,/^FILES/p')
while read -r form; do
    grep -qE "^ {7}$(sed 's/[|.]/\\&/g' <<<"$form")( |$)" <<<"$commands" ||
        fail "COMMANDS has no entry for '$form'"
done <<<"$forms"
for option in -a -o; do
    grep -q -- "\[$option" <<<"$synopsis" || fail "the synopsis lacks option $option"
done

finish "man page check(s)" "man page checks passed"
