// Runs the entropy enhancement dialogue for one pad of ./pads on this process's terminal, with
// hardware RNG devices looked for in a fixture tree, and prints its result.
//   otp_pads_driver add-entropy <checksum> <dev-root> <sys-tty-root>
#include <cstdio>
#include <string>

#include "ui/add_entropy_menu.h"
#include "store/preferences.h"

int main(int argc, char** argv) {
    if (argc != 5 || std::string(argv[1]) != "add-entropy") return 2;
    load_preferences();
    const int result = handle_add_entropy_to_pad(argv[2], argv[3], argv[4]);
    std::printf("result=%d\n", result);
    return result;
}
