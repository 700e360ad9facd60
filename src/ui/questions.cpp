/*
 * Asks the menus' yes/no questions and starts decryptions that read their block from standard
 * input, handing them the same question function for a pad that does not match.
 */
#include "ui/questions.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "ui/console.h"
#include "base/printable.h"

namespace {

// Only the first character decides, so a short reply is enough.
constexpr std::size_t REPLY_CAPACITY = 9;

}  // namespace

bool ask_yes_no(const char* question) {
    std::printf("%s", question);
    std::fflush(stdout);
    const auto reply = read_reply(REPLY_CAPACITY);
    return reply && !reply->empty() && ((*reply)[0] == 'y' || (*reply)[0] == 'Y');
}

bool may_write_output(const char* path) {
    struct stat st {};
    // A missing name has nothing to replace, and a FIFO or device is not replaced, so neither
    // needs a question.
    if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    const std::string question =
        std::string("File ") + printable_text(path) + " exists. Replace it? (y/N): ";
    return ask_yes_no(question.c_str());
}

decrypt_questions menu_decrypt_questions() {
    return {[] { return ask_yes_no("Continue anyway? (y/N): "); }, stdin};
}

int decrypt_block_from_input(const char* output_path, int mode) {
    if (mode == DECRYPT_INTERACTIVE_TEXT) {
        std::printf("Enter encrypted message (paste the full ASCII armor block):\n");
        std::fflush(stdout);
    }
    // The nullopt stands for input not given by the caller.
    return universal_decrypt(std::nullopt, output_path, mode, menu_decrypt_questions());
}
