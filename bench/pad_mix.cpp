// Mixes the bytes of an entropy file into a pad, quietly: the mixing pass of the entropy
// workflow as a command of its own, to time it against openssl over the same size. As the
// workflow does where there is room, it mixes into a new copy (written in 1 MiB pieces and
// flushed) and leaves the pad as it was; with "in-place" as a fourth argument it mixes into
// the pad itself, as the workflow does without room for a copy.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "base/session.h"
#include "entropy/mixing.h"

int main(int argc, char** argv) {
    const bool in_place = argc == 5 && std::string(argv[4]) == "in-place";
    if (argc != 4 && !in_place) {
        std::fprintf(stderr, "Usage: %s <pads_dir> <pad_checksum> <entropy_file> [in-place]\n",
                     argv[0]);
        return 2;
    }
    std::ifstream in(argv[3], std::ios::binary);
    const std::vector<std::uint8_t> entropy((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>());
    set_current_pads_dir(argv[1]);
    if (in_place) return add_entropy_to_pad(argv[2], entropy, 0);
    unique_fd copy;
    return add_entropy_to_pad_copy(argv[2], entropy, 0, copy);
}
