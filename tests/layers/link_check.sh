#!/bin/bash
# Checks that no layer library needs a symbol that only a higher layer defines, and that no
# object files of one layer call each other in a circle.
# Usage: link_check.sh LIB0 LIB1 ... (the layers' archives, lowest first). Prints one line per
# symbol a layer takes from above and one per circle of calls; exit 1 when there is any.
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

# Calls between the objects of one archive: "caller callee" for every symbol one object
# needs and another defines (symbols defined in several objects, like inline functions, are
# no calls between them).
calls() {
    nm -A -C "$1" 2>/dev/null | awk '
        { line = $0; cut = index(line, ":"); line = substr(line, cut + 1)
          cut = index(line, ":"); object = substr(line, 1, cut - 1); rest = substr(line, cut + 1)
          if (match(rest, /^ +[Uw] /)) { need[object, substr(rest, RLENGTH + 1)] = 1; next }
          if (match(rest, /^[0-9a-f]+ [TDRB] /)) { sym = substr(rest, RLENGTH + 1)
              count[sym]++; owner[sym] = object } }
        END { for (key in need) { split(key, k, SUBSEP)
                  if ((k[2] in owner) && count[k[2]] == 1 && owner[k[2]] != k[1])
                      print k[1], owner[k[2]] } }' | sort -u
}
# The objects each object reaches through calls, then every group reaching each other.
for lib in "${libs[@]}"; do
    declare -A edges=() reach=()
    objects=()
    while read -r from to; do
        [ -n "${edges[$from]+x}" ] || objects+=("$from")
        [ -n "${edges[$to]+x}" ] || { edges[$to]=""; objects+=("$to"); }
        edges[$from]+=" $to"
    done < <(calls "$lib")
    for start in "${objects[@]}"; do
        declare -A seen=()
        queue=(${edges[$start]:-})
        while [ ${#queue[@]} -gt 0 ]; do
            next=${queue[0]}
            queue=("${queue[@]:1}")
            [ -n "${seen[$next]+x}" ] && continue
            seen[$next]=1
            queue+=(${edges[$next]:-})
        done
        reach[$start]=" ${!seen[*]} "
        unset seen
    done
    declare -A reported=()
    for a in $(printf '%s\n' "${objects[@]}" | sort -u); do
        [ -n "${reported[$a]+x}" ] && continue
        [[ ${reach[$a]:-} == *" $a "* ]] || continue
        group=""
        for b in $(printf '%s\n' "${objects[@]}" | sort -u); do
            if [ "$a" = "$b" ] || { [[ ${reach[$a]} == *" $b "* ]] && [[ ${reach[$b]:-} == *" $a "* ]]; }; then
                group+=" ${b%.o}"
                reported[$b]=1
            fi
        done
        echo "$(basename "$lib"): call cycle:$group"
        faults=1
    done
    unset edges reach reported
done
exit $faults
