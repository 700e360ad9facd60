#!/bin/bash
# Finds include cycles among the modules of SRC_DIR: a module is SRC_DIR/<folder>/NAME.h and/or
# NAME.cpp, and it depends on every module whose header one of its files includes as
# "<folder>/NAME.h". Any group of modules that reach each other through these includes is a
# cycle, same folder or not.
# Usage: cycle_check.sh SRC_DIR. Prints "include cycle: a b ..." per group; exit 1 when any.
set -u
src=$1
declare -A deps
modules=()
for file in "$src"/*/*.h "$src"/*/*.cpp; do
    [ -e "$file" ] || continue
    name=${file#"$src"/}
    module=${name%.*}
    [ -n "${deps[$module]+x}" ] || { deps[$module]=""; modules+=("$module"); }
    while read -r included; do
        target=${included%.h}
        [ "$target" != "$module" ] && [ -e "$src/$included" ] && deps[$module]+=" $target"
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done
# Every module each module reaches, by a walk over the includes.
declare -A reach
for start in "${modules[@]}"; do
    declare -A seen=()
    queue=(${deps[$start]})
    while [ ${#queue[@]} -gt 0 ]; do
        next=${queue[0]}
        queue=("${queue[@]:1}")
        [ -n "${seen[$next]+x}" ] && continue
        seen[$next]=1
        queue+=(${deps[$next]:-})
    done
    reach[$start]=" ${!seen[*]} "
    unset seen
done

faults=0
declare -A reported
for a in $(printf '%s\n' "${modules[@]}" | sort); do
    [ -n "${reported[$a]+x}" ] && continue
    [[ ${reach[$a]} == *" $a "* ]] || continue
    group=""
    for b in $(printf '%s\n' "${modules[@]}" | sort); do
        if [ "$a" = "$b" ] || { [[ ${reach[$a]} == *" $b "* ]] && [[ ${reach[$b]} == *" $a "* ]]; }; then
            group+=" $b"
            reported[$b]=1
        fi
    done
    echo "include cycle:$group"
    faults=1
done
exit $faults
