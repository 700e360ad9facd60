#!/bin/bash
# Checks that every file of SRC_DIR/<folder>/ includes only headers of its own folder or of
# lower ones, as SRC_DIR/layers.txt orders the folders, that every file is in a listed folder,
# and that every .cpp has its own header (the module it implements; the program's main aside).
# Usage: layer_check.sh SRC_DIR. Prints one line per fault; exit 1 when there is any.
set -u
src=$1
declare -A layer
while read -r n folder; do
    [[ $n =~ ^[0-9]+$ ]] && layer[$folder]=$n
done < "$src/layers.txt"
# Headers the build generates belong to the lowest layer.
generated=" otp_version.h "

faults=0
for file in "$src"/*.h "$src"/*.cpp "$src"/*/*.h "$src"/*/*.cpp; do
    [ -e "$file" ] || continue
    name=${file#"$src"/}
    folder=$(dirname "$name")
    own=${layer[$folder]:-}
    if [ "$folder" = . ] || [ -z "$own" ]; then
        echo "$name: in no layer"
        faults=1
        continue
    fi
    if [[ $name == *.cpp ]] && [ "$name" != ui/main.cpp ] && [ ! -e "$src/${name%.cpp}.h" ]; then
        echo "$name: has no header of its own"
        faults=1
    fi
    while read -r included; do
        if [[ $generated == *" $included "* ]]; then
            continue
        fi
        theirs=${layer[$(dirname "$included")]:-}
        if [[ $included != */* ]] || [ -z "$theirs" ] || [ ! -e "$src/$included" ]; then
            echo "$name ($folder) includes $included, which is in no layer"
            faults=1
        elif [ "$theirs" -gt "$own" ]; then
            echo "$name ($folder) includes $included ($(dirname "$included"))"
            faults=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done
exit $faults
