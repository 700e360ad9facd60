# shellcheck shell=bash
# Sourced by the packaging checks: each failure is counted, and finish ends with the tally.
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# finish <what failed, counted> <the line when nothing did>
finish() {
    if ((failures)); then
        echo "$failures $1 failed"
        exit 1
    fi
    echo "$2"
    exit 0
}

# The diagnostic programs that the source tree $1 builds besides otp.
diagnostic_programs() {
    if [[ -f $1/tools/CMakeLists.txt ]]; then
        echo acm_raw_probe usb_serial_probe acm_serial_probe debug
    fi
}
