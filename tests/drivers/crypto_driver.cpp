// Test driver: runs one decryption mode with this process's terminal or standard input, so
// tests reach the modes no command-line form selects.
//   otp_crypto_driver decrypt <mode> <source|-> [output]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/session.h"
#include "ops/decrypt.h"
#include "ui/questions.h"

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[1], "decrypt") != 0) return 2;
    const int mode = static_cast<int>(std::strtol(argv[2], nullptr, 10));
    set_interactive_mode(mode == DECRYPT_INTERACTIVE_TEXT ? 1 : 0);
    const char* output = argc > 4 ? argv[4] : nullptr;
    const int result = std::strcmp(argv[3], "-") == 0
                           ? decrypt_block_from_input(output, mode)
                           : universal_decrypt(std::string_view(argv[3]), output, mode,
                                               menu_decrypt_questions());
    std::printf("result=%d\n", result);
    return result;
}
