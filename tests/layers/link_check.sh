#!/bin/bash
# Checks that no layer library needs a symbol that only a higher layer defines.
# Usage: link_check.sh LIB0 LIB1 ... (the layers' archives, lowest first). Prints one line per
# symbol a layer takes from above; exit 1 when there is any.
set -u
libs=("$@")
defined() { nm -C --defined-only "$1" | sed -n 's/^[0-9a-f]* [TWVDRBuiv] //p' | sort -u; }
undefined() { nm -C --undefined-only "$1" | sed -n 's/^ *[Uw] //p' | sort -u; }
faults=0
for ((i = 0; i < ${#libs[@]}; ++i)); do
    needs=$(undefined "${libs[i]}")
    below=$(for ((j = 0; j <= i; ++j)); do defined "${libs[j]}"; done | sort -u)
    above=$(for ((j = i + 1; j < ${#libs[@]}; ++j)); do defined "${libs[j]}"; done | sort -u)
    while IFS= read -r symbol; do
        [ -n "$symbol" ] || continue
        echo "$(basename "${libs[i]}") needs $symbol from a higher layer"
        faults=1
    done < <(comm -23 <(comm -12 <(echo "$needs") <(echo "$above")) <(echo "$below"))
done
exit $faults
