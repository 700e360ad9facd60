# Bash completion for otp: commands and flags, file names where a file is expected, and
# pad checksums from the pads directory otp would use, and the user's pad labels, where a pad
# is expected.

# Mount roots searched for a pads drive, in otp's order: the first two hold one directory
# per user above the drive, the last holds drives directly.
_otp_user_mount_roots=(/media /run/media)
_otp_plain_mount_roots=(/mnt)

_otp_commands=(generate encrypt decrypt list handover label help -g -e -d -f -l -h --help --version)
_otp_size_examples=(1024 512MB 1GB 5TB)

# Prints the pads directory named by OTP_PADS_DIR, else by the pads_directory preference
# (absolute paths only), else pads below the working directory.
_otp_named_pads_dir() {
    local line value
    if [[ ${OTP_PADS_DIR-} == /* ]]; then
        printf '%s\n' "$OTP_PADS_DIR"
        return
    fi
    [[ -n ${OTP_PADS_DIR-} ]] && { printf 'pads\n'; return; }
    while IFS= read -r line; do
        [[ $line =~ ^[[:blank:]]*pads_directory[[:blank:]]*=[[:blank:]]*(.*[^[:blank:]$'\r'])[[:blank:]$'\r']*$ ]] || continue
        value=${BASH_REMATCH[1]}
    done 2>/dev/null <"${HOME-}/.otp/otp.conf"
    [[ ${value-} == /* ]] && printf '%s\n' "$value" || printf 'pads\n'
}

# Prints the pads directory: the first mounted drive whose directory name begins with OTP,
# else the one named by the environment or the preferences. Globs run with fixed options so
# that the user's shell settings (nocaseglob, dotglob, failglob) cannot change which drive is
# found.
_otp_pads_dir() {
    local saved root user drive
    saved=$(shopt -p nullglob dotglob failglob nocaseglob)
    shopt -s nullglob
    shopt -u dotglob failglob nocaseglob
    for root in "${_otp_user_mount_roots[@]}"; do
        for user in "$root"/*/; do
            for drive in "$user"OTP*/; do
                eval "$saved"
                printf '%s\n' "${drive%/}"
                return
            done
        done
    done
    for root in "${_otp_plain_mount_roots[@]}"; do
        for drive in "$root"/OTP*/; do
            eval "$saved"
            printf '%s\n' "${drive%/}"
            return
        done
    done
    eval "$saved"
    _otp_named_pads_dir
}

# Adds to COMPREPLY the checksums of the pads that begin with $1. A pad file is a name of
# 68 characters containing ".pad" and not beginning with "."; its checksum is the first 64.
_otp_complete_pads() {
    local dir saved path name
    dir=$(_otp_pads_dir)
    saved=$(shopt -p nullglob dotglob failglob nocaseglob)
    shopt -s nullglob
    shopt -u dotglob failglob nocaseglob
    for path in "$dir"/*; do
        name=${path##*/}
        [[ ${#name} -eq 68 && $name == *.pad* && $name == "$1"* ]] || continue
        COMPREPLY+=("${name:0:64}")
    done
    eval "$saved"
    _otp_complete_labels "$1"
}

# Adds to COMPREPLY the labels of ~/.otp/labels that begin with $1: the lines after the first,
# "<checksum> <label>".
_otp_complete_labels() {
    local file=${HOME-}/.otp/labels checksum label
    [[ -f $file && -r $file ]] || return
    { read -r _ && while read -r checksum label; do
        [[ -n $label && $label == "$1"* ]] && COMPREPLY+=("$label")
    done; } <"$file"
}

# Adds to COMPREPLY the directories that begin with $1.
_otp_complete_directories() {
    local IFS=$'\n' word=$1
    COMPREPLY+=($(compgen -d -- "$word"))
    compopt -o filenames 2>/dev/null
}

# Adds to COMPREPLY the files and directories that begin with $1.
_otp_complete_files() {
    local IFS=$'\n' word=$1
    word=${word#[\"\']}
    word=${word//\\/}
    COMPREPLY+=($(compgen -f -- "$word"))
    compopt -o filenames 2>/dev/null
}

# An output: a file name, or - for standard output.
_otp_complete_output() {
    [[ -z $1 || $1 == - ]] && COMPREPLY+=(-)
    _otp_complete_files "$1"
}

_otp_complete_words() {
    local IFS=$'\n' word
    for word in "${@:2}"; do
        [[ $word == "$1"* ]] && COMPREPLY+=("$word")
    done
}

_otp() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local command=${COMP_WORDS[1]-} cword=$COMP_CWORD
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        _otp_complete_words "$cur" "${_otp_commands[@]}"
        return
    fi
    case $command in
    generate | -g)
        ((COMP_CWORD == 2)) && _otp_complete_words "$cur" "${_otp_size_examples[@]}"
        ;;
    encrypt | -e)
        ((COMP_CWORD == 2)) && _otp_complete_pads "$cur"
        ;;
    decrypt | -d)
        # The option before the message or file moves the rest one word on.
        [[ ${COMP_WORDS[2]-} == --allow-unauthenticated ]] && ((cword > 2)) && ((cword--))
        if ((COMP_CWORD == 2)) && [[ $cur == -* ]]; then
            _otp_complete_words "$cur" --allow-unauthenticated
        elif ((cword == 2)); then
            [[ $cur == -* ]] || _otp_complete_files "$cur"
        elif ((cword == 3)); then
            _otp_complete_words "$cur" -o
        elif ((cword == 4)) && [[ $prev == -o ]]; then
            _otp_complete_output "$cur"
        fi
        ;;
    handover)
        if ((COMP_CWORD == 2)); then
            _otp_complete_pads "$cur"
        elif ((COMP_CWORD == 3)); then
            _otp_complete_directories "$cur"
        elif ((COMP_CWORD == 4)); then
            _otp_complete_words "$cur" --label
        fi
        ;;
    label)
        ((COMP_CWORD == 2)) && _otp_complete_pads "$cur"
        ;;
    -f)
        if ((COMP_CWORD == 2)); then
            _otp_complete_files "$cur"
        elif ((COMP_CWORD == 3)); then
            _otp_complete_pads "$cur"
        elif [[ $prev == -o ]]; then
            _otp_complete_output "$cur"
        else
            local options=(-a -o) word
            for word in "${COMP_WORDS[@]:4:COMP_CWORD-4}"; do
                [[ $word == -a ]] && options=(-o)
            done
            _otp_complete_words "$cur" "${options[@]}"
        fi
        ;;
    esac
}

complete -F _otp otp
