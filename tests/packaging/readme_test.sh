#!/usr/bin/env bash
# The README opens with a quick start of exactly two commands, and both are commands of
# .ci/run: the second runs a workflow that configures, builds and tests; the first configures
# the same preset, builds a build preset of it that names its targets (so not the tests), and
# runs the otp it produces. The packages it asks for are among those CI installs, and it
# gives the time the first command took. Every version the README names is the project's.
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
binary_dir=$(sed -n "s/^configure $configure \${sourceDir}\///p" <<<"$presets")
[[ -n $binary_dir ]] || fail "configure preset '$configure' has no binaryDir below the source"
[[ $build_command =~ ^cmake\ --preset\ $configure\ \&\&\ cmake\ --build\ --preset\ ([^ ]+)\ \&\&\ \./$binary_dir/otp\ --help$ ]] ||
    fail "the build command is '$build_command', not the workflow's configure preset '$configure', a build preset and ./$binary_dir/otp --help"
build=${BASH_REMATCH[1]-}
build_preset=$(grep "^build $build " <<<"$presets")
[[ $build_preset =~ ^build\ $build\ $configure\ [^\ ]+ ]] ||
    fail "build preset '$build' is not one of '$configure' naming its targets: '$build_preset'"
ci_runs_build_command=no
while IFS= read -r line; do
    [[ $line == "$build_command" || $line == "$build_command || exit 1" ]] && ci_runs_build_command=yes
done <"$source_dir/.ci/run"
[[ $ci_runs_build_command == yes ]] || fail ".ci/run does not run '$build_command'"

# The packages the quick start tells a new user to install are among those CI installs.
quick_start=$(awk '/^## Quick start$/ { q = 1; next } q && /^## / { exit } q' "$readme")
install_lines=$(tr '\n' ' ' <<<"$quick_start" | grep -o 'apt-get install [^`]*' | sed 's/^apt-get install //')
[[ -n $install_lines ]] || fail "the quick start names no packages to install"
ci_packages=" $(sed -n 's/^packages=(\(.*\))$/\1/p' "$source_dir/.ci/run") "
for package in $install_lines; do
    [[ $ci_packages == *" $package "* ]] || fail "the quick start installs $package, CI does not"
done

# The first command's time from a clean clone on two cores, which must stay under a minute.
if [[ $(tr '\n' ' ' <<<"$quick_start") =~ took\ ([0-9]+)\ s\ on\ 2\ cores ]]; then
    ((BASH_REMATCH[1] < 60)) || fail "the first command takes ${BASH_REMATCH[1]} s on 2 cores"
else
    fail "the quick start does not say how long the first command took on 2 cores"
fi

while read -r mentioned; do
    [[ $mentioned == "$version" ]] || fail "the README names version $mentioned, not $version"
done < <(grep -oE '[0-9]+\.[0-9]+\.[0-9]+' "$readme")

finish "README check(s)" "README checks passed"
