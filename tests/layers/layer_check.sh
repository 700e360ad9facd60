#!/bin/bash
# Checks that every file of SRC_DIR includes only headers of its own layer or lower ones, as
# SRC_DIR/layers.txt assigns them, and that every file belongs to a layer.
# Usage: layer_check.sh SRC_DIR. Prints one line per fault; exit 1 when there is any.
set -u
src=$1
declare -A layer
while read -r n modules; do
    [[ $n =~ ^[0-9]+$ ]] || continue
    for m in $modules; do layer[$m]=$n; done
done < "$src/layers.txt"

faults=0
for file in "$src"/*.h "$src"/*.cpp; do
    [ -e "$file" ] || continue
    name=$(basename "$file")
    module=${name%.*}
    own=${layer[$module]:-}
    if [ -z "$own" ]; then
        echo "$name: in no layer"
        faults=1
        continue
    fi
    while read -r included; do
        target=${included%.h}
        theirs=${layer[$target]:-}
        if [ -z "$theirs" ]; then
            echo "$name (layer $own) includes $included, which is in no layer"
            faults=1
        elif [ "$theirs" -gt "$own" ]; then
            echo "$name (layer $own) includes $included (layer $theirs)"
            faults=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done
exit $faults
