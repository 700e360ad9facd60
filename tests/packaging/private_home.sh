# shellcheck shell=bash
# Sourced first by the packaging checks that run otp. otp keeps its user's data under the home
# directory of the real user's password entry, whatever HOME says; so the check runs again in a
# mount namespace of its own in which a fresh directory covers that home, and the machine's
# real home is never read or written. Usage, before anything else: private_home "$0" "$@"
private_home() {
    [[ -n ${OTP_PRIVATE_HOME:-} ]] && return 0
    local flags=-m
    # Anyone but root gets the namespace as root of a user namespace; the home covered is then
    # the one the program finds there, root's.
    ((EUID == 0)) || flags=-rm
    local cover
    cover=$(mktemp -d) || { echo "FAIL: cannot make a directory to cover the home"; exit 1; }
    # Without a home in the password database the program goes by HOME alone: nothing to cover.
    OTP_PRIVATE_HOME=1 unshare "$flags" bash -c '
        home=$(getent passwd "$(id -u)" 2>/dev/null | cut -d: -f6)
        if [[ -d $home ]]; then
            mount --make-rprivate / && mount --bind "$0" "$home" ||
                { echo "FAIL: cannot cover $home"; exit 1; }
        fi
        exec bash "$@"' "$cover" "$@"
    local status=$?
    rm -rf "$cover"
    exit "$status"
}
