# Sourced by the layer tests. expect_run LABEL STATUS EXPECTED COMMAND...: runs COMMAND and
# exits 1, after its label, status and output, unless it exits STATUS printing exactly EXPECTED.
expect_run() {
    local label=$1 want_status=$2 want_out=$3
    shift 3
    local out status
    out=$("$@")
    status=$?
    if [ "$status" -ne "$want_status" ] || [ "$out" != "$want_out" ]; then
        echo "$label: exit $status, output:"; echo "$out"
        exit 1
    fi
}
# A scratch directory in $tree for a fixture, removed when the test exits.
new_fixture_tree() {
    tree=$(mktemp -d)
    trap 'rm -rf "$tree"' EXIT
}
