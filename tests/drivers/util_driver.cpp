// Calls one line-input, editor or file-manager function with the arguments and prints its
// result, so tests can drive them through pipes and a pseudo-terminal before any menu does.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "store/preferences.h"
#include "ui/editor.h"
#include "base/atomic_output.h"

namespace {

const char* optional_arg(int argc, char** argv, int i) {
    if (i >= argc || std::strcmp(argv[i], "-") == 0) return nullptr;
    return argv[i];
}

std::size_t size_arg(int argc, char** argv, int i) {
    return i < argc ? std::strtoul(argv[i], nullptr, 10) : 512;
}

int print_result(int rc, const std::vector<char>& buffer) {
    std::printf("result=%d [%s]\n", rc, buffer.empty() ? "" : buffer.data());
    return rc;
}

// Shows whether the terminal got its editing mode back.
void print_terminal_mode() {
    termios t{};
    if (tcgetattr(STDIN_FILENO, &t) != 0) return;
    std::printf("canonical=%d echo=%d\n", (t.c_lflag & ICANON) != 0, (t.c_lflag & ECHO) != 0);
}

int print_name(const std::optional<std::string>& name) {
    std::printf("%s\n", name ? name->c_str() : "(none)");
    return name ? 0 : 1;
}

}  // namespace

// line MESSAGE DEFAULT [SIZE] [TIMES] | edit SIZE [TEXT|-] [TMPDIR] | files SIZE [DIR|-] [TMPDIR]
// | editor | manager | path NAME SIZE | filesdir | setdefault PATH
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string command = argv[1];
    if (command == "line" && argc >= 4) {
        const long times = argc > 5 ? std::strtol(argv[5], nullptr, 10) : 1;
        int rc = 0;
        for (long i = 0; i < times; ++i) {
            std::vector<char> out(size_arg(argc, argv, 4));
            rc = print_result(get_filename_with_default(argv[2], argv[3], out), out);
        }
        print_terminal_mode();
        return rc;
    }
    if (command == "edit" && argc >= 3) {
        std::vector<char> out(size_arg(argc, argv, 2));
        const char* dir = argc > 4 ? argv[4] : TEMP_DIRECTORY;
        return print_result(launch_text_editor(optional_arg(argc, argv, 3), out, dir), out);
    }
    if (command == "files" && argc >= 3) {
        std::vector<char> out(size_arg(argc, argv, 2));
        const char* dir = argc > 4 ? argv[4] : TEMP_DIRECTORY;
        return print_result(launch_file_manager(optional_arg(argc, argv, 3), out, dir), out);
    }
    if (command == "editor") return print_name(get_preferred_editor());
    if (command == "manager") return print_name(get_preferred_file_manager());
    if (command == "path" && argc >= 4) {
        std::vector<char> out(size_arg(argc, argv, 3));
        get_default_file_path(argv[2], out);
        return print_result(0, out);
    }
    // Prints nothing, so that only the preferences file is written.
    if (command == "setdefault" && argc >= 3) {
        load_preferences();
        return set_default_pad_path(argv[2]);
    }
    if (command == "filesdir") return std::printf("%s\n", get_files_directory()) < 0;
    return 2;
}
