#!/bin/bash
# The device probes carry none of the encryption, menu or editor code: each binary must define
# the hardware collection it runs and none of the functions below.
# Usage: probe_symbols_test.sh PROBE...
set -u
forbidden='encrypt_text|encrypt_file|decrypt_text|decrypt_file|universal_decrypt|load_pad_data|generate_ascii_armor|generate_pad|interactive_mode|show_main_menu|handle_[a-z_]*menu|handle_text_encrypt|handle_file_encrypt|select_pad_interactive|launch_text_editor|launch_file_manager|get_filename_with_default|apply_line_edit_key'
faults=0
for probe in "$@"; do
    symbols=$(nm -C --defined-only "$probe") || { echo "$probe: nm failed"; exit 1; }
    if ! grep -qE ' [Tt] collect_truerng_entropy_from_device\(' <<<"$symbols"; then
        echo "$(basename "$probe"): no collect_truerng_entropy_from_device"
        faults=1
    fi
    found=$(grep -oE " [TtWw] ($forbidden)\(" <<<"$symbols" | sed 's/^ . //; s/($//' | sort -u)
    if [ -n "$found" ]; then
        echo "$(basename "$probe") defines: $(echo $found)"
        faults=1
    fi
done
[ $faults -eq 0 ] && echo "probes hold only collection code"
exit $faults
