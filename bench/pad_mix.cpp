// Mixes the bytes of an entropy file into a pad, quietly: the mixing pass of the entropy
// workflow as a command of its own, to time it against openssl over the same size.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "entropy/mixing.h"
#include "entropy/sources.h"
#include "base/session.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "Usage: %s <pads_dir> <pad_checksum> <entropy_file>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[3], std::ios::binary);
    const std::vector<std::uint8_t> entropy((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>());
    set_current_pads_dir(argv[1]);
    return add_entropy_to_pad(argv[2], entropy, 0);
}
