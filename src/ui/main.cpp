// Program entry: session set-up, mode choice and the command-line dispatcher.
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ui/console.h"
#include "base/fileio.h"
#include "base/printable.h"
#include "base/session.h"
#include "base/size.h"
#include "store/drive.h"
#include "store/preferences.h"
#include "ui/cli.h"
#include "ui/main_menu.h"

namespace {

constexpr const char* PADS_DIR_VARIABLE = "OTP_PADS_DIR";

// A pads directory named by the environment or the preferences; a relative one would change
// with the working directory, so it is refused with a warning.
void use_named_pads_dir(const std::string& dir, const char* source, int interactive) {
    if (dir[0] != '/') {
        std::fprintf(message_stream(), "Warning: %s is not an absolute path, not used: %s\n",
                     source, printable_text(dir).c_str());
        return;
    }
    set_current_pads_dir(dir.c_str());
    if (interactive)
        std::printf("Pads directory: %s (from %s)\n\n", printable_text(dir).c_str(), source);
}

int run(int argc, char** argv) {
    // Nothing of the session is needed for the usage text, so it starts as fast as it can.
    if (is_help_request(argc, argv)) return command_line_mode(argc, argv);
    init_terminal_dimensions();
    const int interactive = (argc == 1 && !has_stdin_data()) ? 1 : 0;
    set_interactive_mode(interactive);
    // What the command line prints about its work never mixes with its result.
    if (!interactive) set_message_stream(stderr);
    // Before the preferences, so a first run takes its default pad from this directory.
    const char* variable = std::getenv(PADS_DIR_VARIABLE);
    const bool from_environment = variable != nullptr && *variable != '\0';
    if (from_environment) use_named_pads_dir(variable, PADS_DIR_VARIABLE, interactive);
    load_preferences();
    const auto preference = get_pads_directory_preference();
    if (!from_environment && preference)
        use_named_pads_dir(*preference, "pads_directory in ~/.otp/otp.conf", interactive);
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
