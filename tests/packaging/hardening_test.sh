#!/usr/bin/env bash
# Every program that cmake --install puts under the prefix carries the hardening of Debian's
# packages as hardening-check (package devscripts) reads it from the binary: every check says
# yes. Where a check cannot say yes, the test names the program and the check, says why, and
# looks at the binary itself instead:
# - stack clash protection is "unknown" unless a frame needs a probing loop: then no function
#   may lower the stack pointer by more than a page at once, or by a page without a probe;
# - control flow integrity is marked only when every object linked carries the marker; when
#   the C library's own start files lack it, the program's main must begin with endbr64;
# - debug keeps no array on its stack, so -fstack-protector-strong gives it no guard.
# Usage: hardening_test.sh <source dir> <build dir> <C++ compiler>
set -u
source_dir=$1
build_dir=$2
cxx=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

for tool in hardening-check objdump readelf; do
    command -v $tool >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done
if ! cmake --install "$build_dir" --prefix "$tmp/prefix" >"$tmp/log" 2>&1; then
    echo "FAIL: cmake --install failed:"
    cat "$tmp/log"
    exit 1
fi

# The programs installed, as they should be: otp in bin/, the diagnostic programs in lib/otp/.
mapfile -t installed < <(cd "$tmp/prefix" && find . -type f -perm -u+x | sed 's|^\./||' | sort)
expected=(bin/otp)
for program in $(diagnostic_programs "$source_dir"); do
    expected+=("lib/otp/$program")
done
mapfile -t expected < <(printf '%s\n' "${expected[@]}" | sort)
[[ ${installed[*]} == "${expected[*]}" ]] ||
    fail "installed programs are [${installed[*]}], expected [${expected[*]}]"

# Whether this toolchain can mark any program at all: a program of nothing but main.
echo 'int main() { return 0; }' >"$tmp/empty.cpp"
cfi_possible=no
if "$cxx" -fcf-protection -o "$tmp/empty" "$tmp/empty.cpp" 2>/dev/null &&
    readelf -n "$tmp/empty" | grep -q 'x86 feature: IBT, SHSTK'; then
    cfi_possible=yes
fi

# Prints how often the program lowers the stack pointer past a page without probing it.
unprobed_stack_drops() {
    objdump -d --no-show-raw-insn "$1" | perl -ne '
        if ($probe) { $bad++ unless /\sorq?\s+\$0x0,\(%rsp\)/; $probe = 0 }
        # A negative immediate (sub $-128 for add $128) raises the stack: nothing to probe.
        if (/\ssub\s+\$0x([0-9a-f]+),%rsp\s*$/ && !(length($1) == 16 && $1 =~ /^[89a-f]/)) {
            my $n = hex($1);
            $bad++ if $n > 0x1000;
            $probe = 1 if $n == 0x1000;
        }
        END { print $bad + 0, "\n" }'
}

main_begins_with_endbr64() {
    objdump -d --no-show-raw-insn --disassemble=main "$1" |
        awk '/<main>:$/ { getline; print $2; exit }' | grep -qx endbr64
}

# check_program <installed path>
check_program() {
    local path=$1 name=${1##*/} report line check value seen=0 drops
    report=$(hardening-check "$tmp/prefix/$path" 2>&1)
    while IFS= read -r line; do
        [[ $line =~ ^\ ([^:]+):\ (.*)$ ]] || continue
        check=${BASH_REMATCH[1]}
        value=${BASH_REMATCH[2]}
        seen=$((seen + 1))
        [[ $value == yes* ]] && continue
        case "$name|$check|$value" in
            *"|Stack clash protection|unknown"*)
                drops=$(unprobed_stack_drops "$tmp/prefix/$path")
                echo "SKIP: $path: $check ($value): checked in the code instead"
                ((drops == 0)) || fail "$path: $drops stack frame(s) of more than a page unprobed"
                ;;
            *"|Control flow integrity|no"*)
                if [[ $cfi_possible == yes ]]; then
                    fail "$path: $check: $value"
                else
                    echo "SKIP: $path: $check ($value): the C library's start files carry no marker"
                    main_begins_with_endbr64 "$tmp/prefix/$path" ||
                        fail "$path: main does not begin with endbr64 (no -fcf-protection)"
                fi
                ;;
            "debug|Stack protected|no"*)
                echo "SKIP: $path: $check ($value): no array or address-taken local to guard"
                ;;
            *) fail "$path: $check: $value" ;;
        esac
    done <<<"$report"
    ((seen >= 7)) || fail "$path: hardening-check reported $seen checks, not 7: $report"
}

for path in "${installed[@]}"; do
    check_program "$path"
done

finish "hardening check(s)" "every installed program is hardened"
