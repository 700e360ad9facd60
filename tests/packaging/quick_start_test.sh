#!/usr/bin/env bash
# The README's first command needs no GoogleTest and builds no test: its configure preset,
# run on this source tree into fresh build trees, picks Ninja by itself and succeeds without
# GoogleTest; its build preset's targets, read from the Ninja graph, compile nothing of
# tests/ yet cover every file that cmake --install copies from the build tree, so the README's
# install step works right after it.
# Usage: quick_start_test.sh <source dir>
set -u
source_dir=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

command=$(awk '/^## Quick start$/ { q = 1; next }
               q && /^```/ { getline; print; exit }' "$source_dir/README.md")
[[ $command =~ ^cmake\ --preset\ ([^ ]+)\ \&\&\ cmake\ --build\ --preset\ ([^ ]+)\ \&\& ]] ||
    { echo "FAIL: the README's first command is '$command'"; exit 1; }
configure=${BASH_REMATCH[1]}
build=${BASH_REMATCH[2]}
presets=$(cmake -DPRESETS="$source_dir/CMakePresets.json" -P "$(dirname "$0")/presets.cmake" 2>&1)
read -r -a targets <<<"$(sed -n "s/^build $build $configure //p" <<<"$presets")"
((${#targets[@]})) || { echo "FAIL: build preset '$build' names no targets: $presets"; exit 1; }

# configure_tree <build tree> <extra cache settings...>: configure with the preset, as is.
configure_tree() {
    local tree=$1
    shift
    if ! (cd "$source_dir" && cmake --preset "$configure" -B "$tree" "$@") >"$tree.log" 2>&1; then
        fail "cmake --preset $configure $*: $(tail -n 20 "$tree.log")"
        return 1
    fi
    grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$tree/CMakeCache.txt" && return 0
    fail "cmake --preset $configure does not pick Ninja: $(grep CMAKE_GENERATOR: "$tree/CMakeCache.txt")"
    return 1
}

# Prints every node of the Ninja graph of <tree> that the <targets...> depend on.
dependencies() {
    local tree=$1 next node
    shift
    declare -A seen=()
    local frontier=("$@")
    while ((${#frontier[@]})); do
        next=()
        while read -r node; do
            [[ -n $node && -z ${seen[$node]-} ]] || continue
            seen[$node]=1
            echo "$node"
            [[ $node == /* ]] || next+=("$node")
        done < <(ninja -C "$tree" -t query "${frontier[@]}" |
            awk '/^  input:/ { i = 1; next } /^  outputs:/ { i = 0 } /^[^ ]/ { i = 0 }
                 i { sub(/^ +(\|\|? )?/, ""); print }')
        frontier=("${next[@]}")
    done
}

# Without GoogleTest the configure succeeds, and the targets build what install takes.
if configure_tree "$tmp/bare" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON; then
    built=" $(dependencies "$tmp/bare" "${targets[@]}" | tr '\n' ' ') ${targets[*]} "
    mapfile -t needed < <(find "$tmp/bare" -name cmake_install.cmake -exec cat {} + |
        perl -0ne 'print "$1\n" while /file\(INSTALL\b(.*?)\)\s*$/msg' |
        grep -oE "\"$tmp/bare/[^\"]+\"" | tr -d '"' | sed "s|^$tmp/bare/||" | sort -u)
    ((${#needed[@]} >= 2)) || fail "cmake --install copies only [${needed[*]}] from the build tree"
    for file in "${needed[@]}"; do
        [[ $built == *" $file "* ]] || fail "cmake --install needs $file, which '$build' does not build"
    done
fi

# With GoogleTest the tests are there, and the targets leave them out.
if configure_tree "$tmp/full"; then
    all=$(ninja -C "$tmp/full" -t commands all)
    grep -q "$source_dir/tests/" <<<"$all" || fail "the full build tree has no tests: is GoogleTest installed?"
    test_steps=$(ninja -C "$tmp/full" -t commands "${targets[@]}" | grep -E "$source_dir/tests/|gtest|gmock")
    [[ -z $test_steps ]] || fail "'$build' builds tests: $(head -n 3 <<<"$test_steps")"
fi

finish "quick start check(s)" "the quick start builds the programs alone, without GoogleTest"
