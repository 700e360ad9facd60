// Test driver: runs one entropy source on this process's terminal or standard input, then
// writes the collected bytes to a file and reports the result and the terminal's modes.
//   otp_entropy_driver collect <source> <target> <out-file> [buffer-bytes]
//   otp_entropy_driver chosen-file <out-file> [buffer-bytes]
//   otp_entropy_driver killed <target>   (collects in a child that a signal ends)
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "entropy/sources.h"
#include "ui/entropy_input.h"

namespace {

// Standard input and its terminal, as the menus give them.
console_entropy_input keyboard;

void report_terminal_and_echo_a_line() {
    termios modes{};
    if (tcgetattr(STDIN_FILENO, &modes) != 0) return;
    std::printf("echo %s, canonical %s\n", (modes.c_lflag & ECHO) ? "on" : "off",
                (modes.c_lflag & ICANON) ? "on" : "off");
    std::printf("type a line: ");
    std::fflush(stdout);
    char line[256];
    if (std::fgets(line, sizeof line, stdin) != nullptr) std::printf("got: %s", line);
}

int finish(int result, std::span<const std::uint8_t> buffer, std::uint64_t collected,
           const file_entropy_source& files, const char* out_path) {
    const auto bytes = get_collected_entropy(buffer, collected, files);
    if (std::FILE* out = std::fopen(out_path, "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    std::printf("\nresult %d, collected %zu\n", result, static_cast<std::size_t>(collected));
    report_terminal_and_echo_a_line();
    return result;
}

std::size_t buffer_size(int argc, char** argv, int index) {
    return argc > index ? std::strtoull(argv[index], nullptr, 10) : ENTROPY_BUFFER_SIZE;
}

int collect(int argc, char** argv) {
    std::vector<std::uint8_t> buffer(buffer_size(argc, argv, 5));
    std::uint64_t collected = 0;
    file_entropy_source files;
    const int result =
        collect_entropy_by_source(static_cast<unsigned>(std::atoi(argv[2])), buffer,
                                  std::strtoull(argv[3], nullptr, 10), collected, 1, files,
                                  keyboard);
    return finish(result, buffer, collected, files, argv[4]);
}

int chosen_file(int argc, char** argv) {
    std::vector<std::uint8_t> buffer(buffer_size(argc, argv, 3));
    char path[ENTROPY_FILE_PATH_CAPACITY];
    std::uint64_t size = 0;
    file_entropy_source files;
    if (get_file_entropy_info(path, size, 1, files, keyboard) != 0) return 2;
    std::printf("chosen %s, %zu bytes\n", path, static_cast<std::size_t>(size));
    std::uint64_t collected = 0;
    const int result =
        collect_entropy_by_source(ENTROPY_SOURCE_FILE, buffer, size, collected, 1, files, keyboard);
    return finish(result, buffer, collected, files, argv[2]);
}

// Runs the collection as a shell runs a foreground job: in its own process group, which has
// the terminal; so Ctrl-C and Ctrl-\ reach only the child, and Ctrl-Z can stop it (the
// kernel drops stop signals for a group with no parent in the session outside it).
int killed(char** argv) {
    signal(SIGTTOU, SIG_IGN);  // taking the terminal back from the job
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpid());
        signal(SIGTTOU, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);  // the test process may have left it ignored, which is inherited
        std::vector<std::uint8_t> buffer(ENTROPY_BUFFER_SIZE);
        std::uint64_t collected = 0;
        collect_entropy_with_feedback(buffer, std::strtoull(argv[2], nullptr, 10), collected, 1,
                                      keyboard);
        _exit(0);
    }
    setpgid(child, child);
    std::printf("child %d\n", static_cast<int>(child));
    std::fflush(stdout);
    int status = 0;
    waitpid(child, &status, 0);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    std::printf("\nchild ended by signal %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    report_terminal_and_echo_a_line();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "collect" && argc >= 5) return collect(argc, argv);
    if (mode == "chosen-file" && argc >= 3) return chosen_file(argc, argv);
    if (mode == "killed" && argc >= 3) return killed(argv);
    std::fprintf(stderr, "usage: otp_entropy_driver collect|chosen-file|killed ...\n");
    return 64;
}
