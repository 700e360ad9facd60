// Program entry: session set-up, mode choice and the command-line dispatcher.
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/session.h"
#include "ui/main_menu.h"
#include "base/console.h"
#include "ui/cli.h"
#include "base/printable.h"
#include "base/size.h"
#include "base/fileio.h"
#include "store/preferences.h"
#include "store/drive.h"


namespace {

int run(int argc, char** argv) {
    // Nothing of the session is needed for the usage text, so it starts as fast as it can.
    if (is_help_request(argc, argv)) return command_line_mode(argc, argv);
    init_terminal_dimensions();
    load_preferences();
    const int interactive = (argc == 1 && !has_stdin_data()) ? 1 : 0;
    set_interactive_mode(interactive);
    char drive[PADS_DIR_CAPACITY];
    if (detect_otp_thumb_drive(drive)) {
        if (interactive) {
            std::printf("Detected OTP thumb drive: %s\n", printable_text(drive).c_str());
            std::printf("Using as default pads directory for this session.\n\n");
        }
        set_current_pads_dir(drive);
    }
    if (interactive) return interactive_mode();
    return command_line_mode(argc, argv);
}

}  // namespace

// No exception ends the program uncaught: the unwinding closes files, puts the terminal back
// and removes temporary files on the way here.
int main(int argc, char** argv) {
    disable_core_dumps();
    // Past a file size limit a write fails with EFBIG, so its error path removes what it began.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    std::fflush(stdout);
    std::fprintf(stderr, "Error: Memory allocation failed\n");
    return 1;
}
