// The pads menu: the pad table with generation, entropy addition, verification, deletion and
// the choice of the default pad.
#include "ui/pads_menu.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "ui/console.h"
#include "base/printable.h"
#include "base/session.h"
#include "base/size.h"
#include "ops/add_entropy.h"
#include "ops/handover.h"
#include "ops/pad_info.h"
#include "store/checksum.h"
#include "store/labels.h"
#include "store/pad_files.h"
#include "store/pad_list.h"
#include "store/preferences.h"
#include "ui/add_entropy_menu.h"
#include "ui/editor.h"
#include "ui/generate_menu.h"
#include "ui/pad_picker.h"

namespace {

// Nine characters are enough for the 8 that confirm_deletion compares, and the yes/no and menu
// replies are judged by their first character alone.
constexpr std::size_t MENU_REPLY_CAPACITY = 9;
constexpr std::size_t ACTION_REPLY_CAPACITY = 64;
constexpr std::size_t CONFIRM_LENGTH = 8;

std::string as_string(std::string_view s) {
    return std::string(s);
}


// An empty reply gives '\0', which callers treat as no key. The cast to unsigned char matters
// because toupper is undefined for negative values, which a plain char can hold for non-ASCII
// bytes.
char first_key(const std::string& reply) {
    return reply.empty() ? '\0'
                         : static_cast<char>(std::toupper(static_cast<unsigned char>(reply[0])));
}

// The escape codes underline the letter to type. The prompt ends without a line feed, so it needs
// the flush to be on screen before the reply is read.
void print_actions() {
    std::printf("\nActions:\n");
    std::printf(" \033[4mG\033[0menerate new pad\n");
    std::printf(" \033[4mA\033[0mdd entropy to pad\n");
    std::printf(" \033[4mV\033[0merify pad integrity\n");
    std::printf(" \033[4mD\033[0melete pad\n");
    std::printf(" \033[4mS\033[0met default pad\n");
    std::printf(" \033[4mH\033[0mand over a copy\n");
    std::printf(" \033[4mL\033[0mabel pad\n");
    std::printf(" E\033[4mx\033[0mit\n");
    std::printf("\nSelect action: ");
    std::fflush(stdout);
}

// The pad file's full path for the default pad preference; empty when it would not fit.
std::string default_pad_full_path(const std::string& checksum) {
    const char* dir = get_current_pads_dir();
    char path[PAD_PATH_CAPACITY];
    // Stays -1 when the directory is already absolute or getcwd fails, which sends control to the
    // plain form below.
    int needed = -1;
    char cwd[WORKING_DIR_CAPACITY];
    // A relative directory gets the working directory in front, so "pads" under "/work" becomes
    // "/work/pads/<checksum>.pad". Such a path still names the pad when the program is next
    // started elsewhere.
    if (dir[0] != '/' && ::getcwd(cwd, sizeof cwd) != nullptr) {
        needed = std::snprintf(path, sizeof path, "%s/%s/%s.pad", cwd, dir, checksum.c_str());
    }
    // snprintf returns the length it wanted to write, so a value of at least the buffer's size
    // means the path was cut. The shorter form without the working directory is then tried before
    // giving up.
    if (needed < 0 || static_cast<std::size_t>(needed) >= sizeof path) {
        needed = std::snprintf(path, sizeof path, "%s/%s.pad", dir, checksum.c_str());
    }
    if (needed < 0 || static_cast<std::size_t>(needed) >= sizeof path) return {};
    return path;
}

// The picker's nullopt covers more than a typed x: an empty table, a failed scan or an ambiguous
// prefix end here as cancelled too, as in the other actions below.
void set_default_pad_action() {
    const auto checksum = select_pad_interactive("Select Default Pad",
                                                 "Select pad to set as default (by prefix)", 0, 1);
    if (!checksum) {
        std::printf("Default pad selection cancelled.\n");
        return;
    }
    const std::string path = default_pad_full_path(*checksum);
    if (path.empty()) {
        std::printf("Error: Path too long for default pad setting\n");
        return;
    }
    if (set_default_pad_path(path.c_str()) != 0) {
        std::printf("Error: Failed to update default pad preference\n");
        return;
    }
    std::printf("Default pad set to: %.16s...\n", checksum->c_str());
    std::printf("Full path: %s\n", printable_text(path).c_str());
}

// Passes 1 for unused_only, so only unused pads can be picked. Cancelling returns 0, which
// run_pads_action turns into another pass of the menu; a non-zero result from the addition ends
// the menu.
int add_entropy_action() {
    const auto checksum = select_pad_interactive("Select Unused Pad for Entropy Addition",
                                                 "Select unused pad (by prefix)", 1, 1);
    if (!checksum) {
        std::printf("Entropy addition cancelled.\n");
        return 0;
    }
    return handle_add_entropy_to_pad(*checksum);
}

// The result of the check is dropped on purpose of the menu's flow: a mismatch is reported on
// screen, and the menu goes on either way.
void verify_action() {
    const auto checksum = select_pad_interactive("Select Pad for Verification",
                                                 "Select pad to verify (by prefix)", 0, 1);
    if (!checksum) {
        std::printf("Pad verification cancelled.\n");
        return;
    }
    handle_verify_pad(*checksum);
}

// The pad is only chosen here; handle_delete_pad asks for the confirmations, and its result does
// not end the menu.
void delete_action() {
    const auto checksum =
        select_pad_interactive("Select Pad for Deletion", "Select pad to delete (by prefix)", 0, 1);
    if (!checksum) {
        std::printf("Pad deletion cancelled.\n");
        return;
    }
    handle_delete_pad(*checksum);
}

// One line, or nullopt after "Error: Failed to read input".
std::optional<std::string> ask_line(const char* question) {
    std::printf("%s", question);
    std::fflush(stdout);
    // Enter alone gives an empty string, not nullopt, so callers can tell an empty answer from the
    // end of input.
    auto reply = read_reply(ACTION_REPLY_CAPACITY);
    if (!reply) std::printf("Error: Failed to read input\n");
    return reply;
}

// Where the copy goes: Enter takes the pads drive in use, when there is one.
std::optional<std::string> ask_handover_directory() {
    const std::string drive = default_handover_directory();
    const std::string question =
        drive.empty() ? std::string("\nDirectory for the copy: ")
                      : "\nDirectory for the copy (Enter for " + printable_text(drive) + "): ";
    auto reply = ask_line(question.c_str());
    if (!reply) return std::nullopt;
    // Enter stands for the offered drive. Without a drive the reply stays empty, and that counts
    // as cancelling.
    if (reply->empty()) reply = drive;
    if (reply->empty()) std::printf("Hand-over cancelled.\n");
    return reply->empty() ? std::nullopt : reply;
}

void handover_action() {
    const auto directory = ask_handover_directory();
    if (!directory) return;
    // Made before the picker scans and alive until the function returns, so the choice of the pad
    // and the copy both happen within its lifetime. Moving it below the picker would change that
    // order.
    const pads_directory_for_handover pads_dir(*directory);
    const auto checksum = select_pad_interactive("Select Pad to Hand Over",
                                                 "Select pad to hand over (by prefix)", 0, 1);
    if (!checksum) {
        std::printf("Hand-over cancelled.\n");
        return;
    }
    const auto label = ask_line("Label for this pad (Enter for none): ");
    // The end of input stops the hand-over before anything is copied, while Enter goes on and
    // passes nullopt as the label.
    if (!label) return;
    hand_over_pad(checksum->c_str(), *directory,
                  label->empty() ? std::nullopt : std::optional<std::string>(*label));
}

// Unlike in the hand-over, an empty label here means cancel, so this action cannot be used to
// clear a label.
void label_action() {
    const auto checksum =
        select_pad_interactive("Select Pad to Label", "Select pad to label (by prefix)", 0, 1);
    if (!checksum) {
        std::printf("Labelling cancelled.\n");
        return;
    }
    const std::string question = "Label for pad " + checksum->substr(0, 16) + "...: ";
    const auto label = ask_line(question.c_str());
    if (!label) return;
    if (label->empty()) {
        std::printf("Labelling cancelled.\n");
        return;
    }
    label_pad(*checksum, *label);
}

// The action of key: -1 to go on with the next pass, else the menu's result.
int run_pads_action(char key) {
    // The callers filter the keys: pads_pass lets through the letters of "GAVDSHL", no_pads_pass
    // only G and H. The default branch therefore means S. A new action needs both a case here and
    // its letter in that string, or it would be refused or would set the default pad.
    switch (key) {
        case 'G': {
            const int result = handle_generate_menu();
            // Success becomes -1 so that the menu shows the new pad on its next pass; a failure is
            // handed on and closes the menu.
            return result == 0 ? -1 : result;
        }
        case 'A': {
            const int result = add_entropy_action();
            return result == 0 ? -1 : result;
        }
        case 'V':
            verify_action();
            return -1;
        case 'D':
            delete_action();
            return -1;
        case 'H':
            handover_action();
            return -1;
        case 'L':
            label_action();
            return -1;
        default:
            set_default_pad_action();
            return -1;
    }
}

// The screen when the directory holds no pad: 0 to leave, else the generate result.
// Returns -1 to go on with the next pass.
int no_pads_pass() {
    // An empty pads drive is where a copy goes: hand-over takes pads from pads/ then.
    const bool drive = !default_handover_directory().empty();
    std::printf("No pads found.\n");
    std::printf("\nOptions:\n");
    std::printf(" \033[4mG\033[0menerate new pad\n");
    if (drive) std::printf(" \033[4mH\033[0mand over a copy\n");
    std::printf(" E\033[4mx\033[0mit\n");
    std::printf("\nSelect option: ");
    std::fflush(stdout);
    const auto reply = read_reply(MENU_REPLY_CAPACITY);
    // Has to be read before the action runs, because pause_after_result is given the count as it
    // stood beforehand.
    const unsigned pauses_before_generate = closing_pause_count();
    const char key = reply ? first_key(*reply) : '\0';
    // H counts only when it was offered. Any other reply, and the end of input, leaves the menu
    // with 0, whereas pads_pass returns 1 when input ends.
    if (key != 'G' && !(drive && key == 'H')) return 0;
    const int result = run_pads_action(key);
    pause_after_result(pauses_before_generate);
    return result;
}

// One pass with pads present; -1 to go on with the next pass, else the menu's result.
int pads_pass(const std::vector<pad_list_entry>& entries) {
    std::printf("\nAvailable pads:\n");
    print_pad_table(stdout, entries, true);
    print_actions();
    const auto reply = read_reply(ACTION_REPLY_CAPACITY);
    if (!reply) {
        std::printf("Error: Failed to read input\n");
        return 1;
    }
    const char key = first_key(*reply);
    // X has to be caught before run_pads_action, whose default branch would start the choice of a
    // default pad.
    if (key == 'X') return 0;
    // The test for '\0' is needed because strchr also finds the terminating NUL: an empty reply
    // would otherwise pass as a valid key.
    if (std::strchr("GAVDSHL", key) == nullptr || key == '\0') {
        std::printf("Invalid action. Please select G, A, S, or X.\n");
        return -1;
    }
    // The next pass clears the screen, so the outcome waits for Enter before it.
    const unsigned pauses = closing_pause_count();
    const int result = run_pads_action(key);
    pause_after_result(pauses);
    return result;
}

}  // namespace

// Repeats passes until one returns 0 or more; -1 asks for another. The directory is scanned anew
// each time, so pads generated or deleted in one pass are reflected in the next table.
int handle_pads_menu() {
    for (;;) {
        std::printf("\n");
        print_centered_header("Pad Management", 0);
        std::vector<pad_list_entry> entries;
        if (scan_pad_list(0, entries) != 0) return 1;
        const int result = entries.empty() ? no_pads_pass() : pads_pass(entries);
        if (result >= 0) return result;
    }
}

// The checksum given is both the key to the pad's file and the expected value: the content is
// hashed again and compared with it. A failure to show the usage or to read the pad returns 1 just
// as a mismatch does, so only the printed text tells them apart.
int handle_verify_pad(std::string_view checksum) {
    const std::string sum = as_string(checksum);
    if (print_pad_usage("Pad Verification", checksum) != 0) return 1;
    const std::string pad_path = get_pad_path(checksum).pad_path;
    std::printf("\nCalculating checksum...\n");
    std::string computed;
    if (checksum_pad_and_record(pad_path, sum, computed) != 0) {
        std::printf("Error: Cannot calculate pad checksum\n");
        return 1;
    }
    std::printf("Expected checksum: %s\n", printable_text(sum).c_str());
    std::printf("Calculated checksum: %s\n", computed.c_str());
    if (computed == sum) {
        std::printf("\n✓ Pad integrity verified - checksum matches!\n");
        std::printf("This pad is safe to use.\n");
        return 0;
    }
    std::printf("\n✗ Pad integrity check FAILED - checksum mismatch!\n");
    std::printf("This pad may be corrupted and should not be used.\n");
    std::printf("Consider regenerating this pad.\n");
    return 1;
}

namespace {

// Tests existence only, not whether the file can be read or deleted. access follows links, so a
// link leading nowhere counts as absent.
bool file_exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// By the stored path's base name, as the pad table and the Enter-for-default choice read it.
bool is_default_pad(const std::string& checksum) {
    return get_default_pad_checksum() == checksum;
}

void print_pad_to_delete(const std::string& checksum, const pad_file_paths& paths) {
    struct stat st {};
    // These details only inform the user: when stat fails they are left out, and the deletion
    // still goes on to its questions.
    if (::stat(paths.pad_path.c_str(), &st) != 0) return;
    std::uint64_t used = 0;
    read_state_offset(checksum, used);
    used = effective_pad_offset(used, checksum);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::printf("\nPad to delete:\n");
    std::printf("Checksum: %s\n", printable_text(checksum).c_str());
    std::printf("Size: %.2f GB\n", static_cast<double>(size) / BYTES_PER_GB);
    std::printf("Used: %.1f%%\n", usage_percentage(used, size));
}

// Keeps four outcomes apart because handle_delete_pad words each differently and returns 0 for
// DECLINED but 1 for INPUT_ENDED and MISMATCH.
enum class deletion_answer { CONFIRMED, DECLINED, INPUT_ENDED, MISMATCH };

// Both questions: yes, then the checksum's first 8 characters.
deletion_answer confirm_deletion(const std::string& checksum) {
    std::printf("\nAre you sure you want to delete this pad? (y/N): ");
    std::fflush(stdout);
    const auto answer = read_reply(MENU_REPLY_CAPACITY);
    if (!answer) return deletion_answer::INPUT_ENDED;
    // No is the default: Enter or anything not beginning with y or Y declines.
    if (answer->empty() || ((*answer)[0] != 'y' && (*answer)[0] != 'Y'))
        return deletion_answer::DECLINED;
    std::printf("Type the first 8 characters of the checksum to confirm deletion: ");
    std::fflush(stdout);
    const auto typed = read_reply(MENU_REPLY_CAPACITY);
    if (!typed) return deletion_answer::INPUT_ENDED;
    // For a checksum beginning 3fa9c1d2, typing "3fa9c1d2" or "3fa9c1d27" passes, since only 8
    // characters are compared; "3FA9C1D2" fails because case counts. The length test also refuses
    // a short reply when the checksum itself is shorter than 8 characters.
    if (typed->size() < CONFIRM_LENGTH ||
        typed->compare(0, CONFIRM_LENGTH, checksum, 0, CONFIRM_LENGTH) != 0)
        return deletion_answer::MISMATCH;
    return deletion_answer::CONFIRMED;
}

// Under both locks, so no encryption takes bytes meanwhile; the pad goes first, so a stop
// between the two steps leaves a state file without a pad, never a pad without its state.
int remove_pad_files(const std::string& checksum, const pad_file_paths& paths) {
    // Held until the function returns, so it covers both removals. Without the lock nothing is
    // deleted.
    const auto lock = lock_pad_for_use(checksum);
    if (!lock) return 1;
    if (::unlink(paths.pad_path.c_str()) != 0) {
        std::printf("Error: Failed to delete pad file %s\n",
                    printable_text(paths.pad_path).c_str());
        return 1;
    }
    std::printf("Deleted pad file: %s\n", printable_text(paths.pad_path).c_str());
    struct stat st {};
    // A missing state file is no error, since the pad is already gone. lstat looks at the name
    // itself, as unlink does, so a link leading nowhere is still found and removed.
    if (::lstat(paths.state_path.c_str(), &st) != 0) return 0;
    if (::unlink(paths.state_path.c_str()) != 0) {
        std::printf("Error: Failed to delete state file %s\n",
                    printable_text(paths.state_path).c_str());
        return 1;
    }
    std::printf("Deleted state file: %s\n", printable_text(paths.state_path).c_str());
    return 0;
}

}  // namespace

// Runs in a fixed order: find the pad, warn if it is the default, show it, ask twice, remove the
// files, then tidy the preference and the label. Nothing on disk is changed here before both
// answers are right.
int handle_delete_pad(std::string_view checksum) {
    const std::string sum = as_string(checksum);
    const pad_file_paths paths = get_pad_path(checksum);
    if (!file_exists(paths.pad_path)) {
        std::printf("Pad not found: %s\n", printable_text(sum).c_str());
        return 1;
    }
    // Remembered now because it serves twice: for the warning before the questions and for
    // clearing the preference after the removal.
    const bool was_default = is_default_pad(sum);
    if (was_default) {
        std::printf("Warning: This is the current default pad.\n");
        std::printf("Deleting it will require setting a new default pad.\n");
    }
    print_pad_to_delete(sum, paths);
    switch (confirm_deletion(sum)) {
        case deletion_answer::DECLINED:
            std::printf("Pad deletion cancelled.\n");
            return 0;
        case deletion_answer::INPUT_ENDED:
            std::printf("Error: Failed to read input\n");
            return 1;
        case deletion_answer::MISMATCH:
            std::printf("Confirmation failed. Pad deletion cancelled.\n");
            return 1;
        case deletion_answer::CONFIRMED:
            break;
    }
    // Preference and label are touched only after the removal succeeds, so a pad whose file could
    // not be deleted keeps its default status and its name.
    if (remove_pad_files(sum, paths) != 0) return 1;
    if (was_default) {
        // A null path clears the preference. Failing to do so gives only a warning and the result
        // stays 0, because the pad itself has been deleted.
        if (set_default_pad_path(nullptr) != 0)
            std::printf("Warning: Failed to clear default pad preference\n");
        else
            std::printf("Cleared default pad preference (was this pad)\n");
    }
    // A name for a pad gone would only block the name for the next pad.
    remove_pad_label(sum);
    std::printf("Pad deletion completed successfully.\n");
    return 0;
}
