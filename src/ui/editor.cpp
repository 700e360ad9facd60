/*
 * Hands the terminal to an outside editor or file manager and asks for file names in the terminal
 * itself. Both launchers empty the caller's buffer, pick an installed program, create a temporary
 * file and pass its path through run_shell. The result comes back by that file, since the
 * program's screen belongs to the user, and is cut to fit the buffer. The file name question edits
 * key by key when the terminal modes can be changed, and otherwise reads a plain line.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cleanup.h"
#include "base/printable.h"
#include "base/fileio.h"
#include "base/temporary_file.h"
#include "base/line_edit.h"
#include "ui/console.h"
#include "ui/editor.h"

namespace {


// Single quotes keep every character literal; a quote inside is closed, escaped and reopened.
std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The first word of a command as the shell would read it: quotes and backslashes taken away,
// ended by the first blank outside quotes.
std::string first_word(std::string_view command) {
    std::string word;
    // A command of blanks only gives npos here, which is past any size, so the loop is skipped and
    // the word stays empty.
    std::size_t i = command.find_first_not_of(" \t\n");
    char quote = '\0';
    for (; i < command.size(); ++i) {
        const char c = command[i];
        // Tested before the backslash, which is an ordinary character inside single quotes.
        if (quote == '\'') {
            if (c == '\'') quote = '\0'; else word += c;
        } else if (c == '\\' && i + 1 < command.size() && (quote == '\0' ||
                                                         std::strchr("\"\\$`", command[i + 1]))) {
            word += command[++i];
        } else if (quote == '"') {
            if (c == '"') quote = '\0'; else word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            break;
        } else {
            word += c;
        }
    }
    return word;
}

// stat follows symbolic links, so a link to a program counts. The regular file test matters
// because a directory can pass X_OK too, where it means permission to search.
bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Looked up as the shell would, without starting one: a name with a '/' is a path, any other
// is searched in PATH (an empty entry is the working directory).
bool is_on_path(const std::string& name) {
    if (name.empty()) return false;
    if (name.find('/') != std::string::npos) return is_executable_file(name);
    const char* path = std::getenv("PATH");
    const std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0;;) {
        // The last entry has no ':' after it, so npos is brought down to the size. With "/bin:"
        // the first pass takes "/bin"; the second starts at 5, the size, and takes an empty entry.
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string_view dir = dirs.substr(start, end - start);
        if (is_executable_file((dir.empty() ? std::string(".") : std::string(dir)) + "/" + name))
            return true;
        if (end == dirs.size()) return false;
        start = end + 1;
    }
}

// A whole value that names a program (a path with blanks in it) is that program alone.
bool names_program_alone(const std::string& command) {
    return command.find('/') != std::string::npos && is_executable_file(command);
}

// The whole value is tried as well as its first word: "/opt/my ed" would otherwise be looked up
// only as "/opt/my". For "vim -R" just vim is looked up.
bool is_installed(const std::string& candidate) {
    return names_program_alone(candidate) || is_on_path(first_word(candidate));
}

// Unset, empty and not installed all give nullopt, so the caller moves on to its next choice. A
// usable value is returned whole, options included.
std::optional<std::string> installed_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0' || !is_installed(value)) return std::nullopt;
    return std::string(value);
}

// Runs sh -c script with the arguments as $1, $2...: they reach the program as they are,
// never parsed by the shell. While it runs this process ignores Ctrl-C and Ctrl-\, as
// system() does, and the terminal belongs to the program. Returns the wait status, -1 when
// it cannot be started.
int run_shell(const std::string& script, const std::vector<std::string>& args) {
    // Text still buffered here would otherwise appear only after the program had used the screen.
    std::fflush(stdout);
    // The second "sh" becomes $0, so args start at $1. The pointers lead into script and args,
    // which must stay unchanged until execv.
    std::vector<const char*> argv{"sh", "-c", script.c_str(), "sh"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    struct sigaction ignore {}, saved_int {}, saved_quit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Set before the fork, so there is no moment when Ctrl-C meant for the program could end this
    // process.
    sigaction(SIGINT, &ignore, &saved_int);
    sigaction(SIGQUIT, &ignore, &saved_quit);
    const pid_t pid = fork();
    if (pid == 0) {
        // An ignored signal stays ignored across execv, so without this the program could not be
        // interrupted from the keyboard.
        sigaction(SIGINT, &saved_int, nullptr);
        sigaction(SIGQUIT, &saved_quit, nullptr);
        execv("/bin/sh", const_cast<char* const*>(argv.data()));
        // _exit leaves the parent's copied stdio buffers and exit handlers alone. Both launchers
        // count 127 as a failure.
        _exit(127);
    }
    int status = -1;
    // A handled signal can interrupt the wait; without the retry we would take the terminal back
    // while the program still runs. Any other error leaves status at -1.
    if (pid > 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    sigaction(SIGINT, &saved_int, nullptr);
    sigaction(SIGQUIT, &saved_quit, nullptr);
    return status;
}

// Call right after the failed step, while errno still tells why.
void report_temporary_failure(const char* step) {
    std::printf("Error: Cannot %s temporary file: %s\n", step, std::strerror(errno));
}

}  // namespace

// EDITOR goes before VISUAL, and both before the built-in list. A variable naming a program that
// is not installed is passed over silently.
std::optional<std::string> get_preferred_editor() {
    if (auto editor = installed_variable("EDITOR")) return editor;
    if (auto editor = installed_variable("VISUAL")) return editor;
    for (const char* candidate : {"vim", "vi", "nano", "emacs", "gedit"})
        if (is_installed(candidate)) return std::string(candidate);
    return std::nullopt;
}

// Keep these names in step with file_manager_script, which treats a name it does not compare as
// lf: a new candidate needs its own branch there.
std::optional<std::string> get_preferred_file_manager() {
    for (const char* candidate : {"ranger", "fzf", "nnn", "lf"})
        if (is_installed(candidate)) return std::string(candidate);
    return std::nullopt;
}

namespace {

// Straight into the caller's buffer: no stdio buffer is left holding the plaintext.
int read_edited_text(const std::string& path, std::span<char> buffer) {
    const unique_fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        std::printf("Error: Cannot read edited content\n");
        return 1;
    }
    if (buffer.empty()) return 0;
    // One byte is kept back for the NUL. With a buffer of 8, "hello\n" gives got = 6: the NUL goes
    // to index 6, then the line feed at index 5 becomes one too. A longer text is cut at 7 bytes.
    const std::size_t got =
        read_fully(in.get(), reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size() - 1)
            .count;
    buffer[got] = '\0';
    if (got > 0 && buffer[got - 1] == '\n') buffer[got - 1] = '\0';
    return 0;
}

}  // namespace

int launch_text_editor(const char* initial_text, std::span<char> buffer) {
    return launch_text_editor(initial_text, buffer, TEMP_DIRECTORY);
}

int launch_text_editor(const char* initial_text, std::span<char> buffer, const char* temp_dir) {
    // Emptied first, so that a return before the text is read back leaves no old contents to be
    // taken for a result.
    copy_text_cut(buffer, "");
    const auto editor = get_preferred_editor();
    if (!editor) {
        std::printf(
            "Error: No text editor found. Set EDITOR environment variable or install "
            "vim/nano.\n");
        return 1;
    }
    temporary_file file(temp_dir, "otp_edit_", ".tmp");
    if (!file.created()) {
        report_temporary_failure("create");
        return 1;
    }
    if (initial_text != nullptr && !file.write_all(initial_text)) {
        report_temporary_failure("write");
        return 1;
    }
    file.close_descriptor();
    std::printf("Opening %s for text editing...\n", printable_text(*editor).c_str());
    // A program path with blanks must be quoted to stay one word, while a value such as "vim -R"
    // must stay unquoted for the shell to split off its options.
    const std::string command = names_program_alone(*editor) ? shell_quote(*editor) : *editor;
    // The wait status is 0 only after a normal exit with code 0, so a signal, another code and -1
    // all end here, with the text left unread.
    if (run_shell(command + " \"$1\"", {file.path()}) != 0) {
        std::printf("Editor exited with error or was cancelled\n");
        return 1;
    }
    return read_edited_text(file.path(), buffer);
}

namespace {

// $1 is the directory, $2 the file the choice goes to. A relative directory is entered as
// "./name", so neither CDPATH nor a leading '-' can change which directory it is.
std::string file_manager_script(const std::string& manager) {
    const std::string start = "cd -- \"$1\" && ";
    if (manager == "ranger") return start + "ranger --choosefile=\"$2\"";
    if (manager == "fzf") return start + "find . -type f | fzf > \"$2\"";
    if (manager == "nnn") return start + "nnn -p \"$2\"";
    return start + "lf -selection-path=\"$2\"";
}

// Code 1 is let through because fzf uses it for no match; the choice file is then empty and
// read_choice reports that nothing was chosen. Death by a signal or a higher code is a failed run.
bool exited_zero_or_one(int status) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

// The first line, at most capacity - 1 characters, cut at its first CR or LF.
std::optional<std::string> read_choice(const std::string& path, std::size_t capacity) {
    const unique_file in(std::fopen(path.c_str(), "re"));
    // fgets needs room for one character and the NUL, so a smaller capacity could never hold a
    // choice.
    if (!in || capacity < 2) return std::nullopt;
    std::string line(capacity, '\0');
    if (std::fgets(line.data(), static_cast<int>(capacity), in.get()) == nullptr)
        return std::nullopt;
    line.resize(std::strcspn(line.c_str(), "\r\n"));
    if (line.empty()) return std::nullopt;  // nothing was chosen
    return line;
}

std::string without_trailing_slashes(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

// The result has no trailing slash, so the root directory becomes an empty string and the caller's
// "/" completes it: "/" with "./a.txt" gives "/a.txt". The directory must not be empty.
std::optional<std::string> absolute_directory(const std::string& directory) {
    if (directory[0] == '/') return without_trailing_slashes(directory);
    std::array<char, WORKING_DIR_CAPACITY> cwd{};
    if (getcwd(cwd.data(), cwd.size()) == nullptr) return std::nullopt;
    const std::string base = without_trailing_slashes(cwd.data());
    if (directory == ".") return base;
    return base + "/" + without_trailing_slashes(directory);
}

// A "./" line from find is relative to the browsed directory, not to ours.
std::string resolve_choice(const std::string& line, const std::string& directory) {
    if (line.rfind("./", 0) != 0) return line;
    const auto base = absolute_directory(directory);
    if (!base) return line;
    std::string composed = *base + "/" + line.substr(2);
    if (composed.size() > COMPOSED_PATH_CAPACITY - 1) composed.resize(COMPOSED_PATH_CAPACITY - 1);
    return composed;
}

}  // namespace

int launch_file_manager(const char* directory, std::span<char> path_buffer) {
    return launch_file_manager(directory, path_buffer, TEMP_DIRECTORY);
}

int launch_file_manager(const char* directory, std::span<char> path_buffer, const char* temp_dir) {
    copy_text_cut(path_buffer, "");
    const auto manager = get_preferred_file_manager();
    if (!manager) {
        std::printf("No file manager found. Please install ranger, fzf, nnn, or lf.\n");
        return 1;
    }
    temporary_file file(temp_dir, "otp_file_", ".tmp");
    if (!file.created()) {
        report_temporary_failure("create");
        return 1;
    }
    file.close_descriptor();
    std::printf("Opening %s for file selection...\n", printable_text(*manager).c_str());
    const std::string browsed = directory != nullptr && directory[0] != '\0' ? directory : ".";
    // Only the shell gets the "./" form. resolve_choice below takes browsed, so that "." is still
    // recognised and "docs" does not become "/./docs" in the result.
    const std::string entered = browsed[0] == '/' ? browsed : "./" + browsed;
    if (!exited_zero_or_one(run_shell(file_manager_script(*manager), {entered, file.path()})))
        return 1;
    const auto line = read_choice(file.path(), path_buffer.size());
    if (!line) return 1;
    copy_text_cut(path_buffer, resolve_choice(*line, browsed));
    return 0;
}

namespace {

void send(const std::string& out) {
    if (out.empty()) return;
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

void run_line_editor(const char* message, line_edit_state& state) {
    std::printf("\n%s\n%s", message, printable_text(state.prefix).c_str());
    std::fflush(stdout);
    send(state.text);
    std::string key;
    int c;
    while ((c = std::getchar()) != EOF) {
        // A line-ending byte counts only at the start of a key; within an unfinished sequence it
        // is collected like the others.
        if (key.empty() && line_edit_key_ends_line(static_cast<unsigned char>(c))) break;
        key.push_back(static_cast<char>(c));
        if (!line_edit_key_complete(key)) continue;
        send(apply_line_edit_key(state, key));
        key.clear();
    }
}

// An empty reply takes the default whole, while a typed one is put after the prefix already shown
// in the prompt.
int read_plain_filename(const char* message, const line_edit_state& state,
                        std::string_view default_name, std::span<char> output) {
    std::printf("\n%s\n%s: ", message, printable_text(state.prefix).c_str());
    std::fflush(stdout);
    const auto line = read_reply(LINE_EDIT_CAPACITY - 1);
    if (!line) return 1;
    copy_text_cut(output, line->empty() ? std::string(default_name) : state.prefix + *line);
    return 0;
}

}  // namespace

int get_filename_with_default(const char* message, const char* default_name,
                              std::span<char> output) {
    copy_text_cut(output, "");
    if (message == nullptr) message = "";
    const std::string_view fallback = default_name != nullptr ? default_name : "";
    line_edit_state state = start_line_edit(fallback);
    bool edited = false;
    {
        // The inner block ends the guard's life before the plain question, which needs the
        // terminal's usual line input and echo.
        terminal_mode_guard guard(STDIN_FILENO);
        if (guard.active() && guard.apply(key_by_key_mode(guard.saved(), 1))) {
            run_line_editor(message, state);
            edited = true;
        }
    }
    if (!edited) return read_plain_filename(message, state, fallback, output);
    std::printf("\n");
    copy_text_cut(output, finish_line_edit(state, fallback));
    return 0;
}
