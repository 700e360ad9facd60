#!/usr/bin/env bash
# The README opens with a quick start of exactly two commands, and they are what CI runs:
# the second is a command of .ci/run, and the first configures and builds the same preset
# as the first steps of that workflow, then runs the otp that build produces; the packages it
# asks for are among those CI installs. Every version the README names is the project's.
# Usage: readme_test.sh <source dir> <project version>
set -u
source_dir=$1
version=$2
readme=$source_dir/README.md
# shellcheck source=/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

first_heading=$(grep -m 1 '^## ' "$readme")
[[ $first_heading == "## Quick start" ]] || fail "the first section is '$first_heading'"

# The first fenced block of the quick start.
block=$(awk '/^## Quick start$/ { q = 1; next }
             q && /^## / { exit }
             q && /^```/ { if (inside) exit; inside = 1; next }
             inside { print }' "$readme")
mapfile -t commands <<<"$block"
[[ ${#commands[@]} -eq 2 && -n $block ]] ||
    { echo "FAIL: the quick start holds ${#commands[@]} command(s): [$block]"; exit 1; }
build_command=${commands[0]}
test_command=${commands[1]}

[[ $test_command =~ ^cmake\ --workflow\ --preset\ ([^ ]+)$ ]] ||
    fail "the test command is '$test_command'"
workflow=${BASH_REMATCH[1]-}
grep -qE "^[[:space:]]*${test_command}[[:space:]]*$" "$source_dir/.ci/run" ||
    fail ".ci/run does not run '$test_command'"

presets=$(cmake -DPRESETS="$source_dir/CMakePresets.json" -P "$(dirname "$0")/presets.cmake" 2>&1)
steps=$(sed -n "s/^workflow $workflow //p" <<<"$presets")
[[ $steps =~ ^configure:([^ ]+)\ build:([^ ]+)\ test:([^ ]+)$ ]] ||
    fail "workflow '$workflow' does not configure, build and test: '$steps'"
configure=${BASH_REMATCH[1]-}
build=${BASH_REMATCH[2]-}
binary_dir=$(sed -n "s/^configure $configure \${sourceDir}\///p" <<<"$presets")
[[ -n $binary_dir ]] || fail "configure preset '$configure' has no binaryDir below the source"
expected="cmake --preset $configure && cmake --build --preset $build && ./$binary_dir/otp --help"
[[ $build_command == "$expected" ]] ||
    fail "the build command is '$build_command', CI's workflow is '$expected'"

# The packages the quick start tells a new user to install are among those CI installs.
quick_start=$(awk '/^## Quick start$/ { q = 1; next } q && /^## / { exit } q' "$readme")
install_line=$(grep -o 'apt-get install [^`]*' <<<"$quick_start")
[[ -n $install_line ]] || fail "the quick start names no packages to install"
ci_packages=" $(sed -n 's/^packages=(\(.*\))$/\1/p' "$source_dir/.ci/run") "
for package in ${install_line#apt-get install }; do
    [[ $ci_packages == *" $package "* ]] || fail "the quick start installs $package, CI does not"
done

while read -r mentioned; do
    [[ $mentioned == "$version" ]] || fail "the README names version $mentioned, not $version"
done < <(grep -oE '[0-9]+\.[0-9]+\.[0-9]+' "$readme")

finish "README check(s)" "README checks passed"
