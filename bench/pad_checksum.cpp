// Prints the pad checksum of a file: the checksum pass of otp as a command of its own.
#include <cstdio>
#include <string>

#include "store/checksum.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s <file>\n", argv[0]);
        return 2;
    }
    std::string checksum;
    if (calculate_checksum(argv[1], checksum) != 0) {
        std::fprintf(stderr, "Cannot checksum %s\n", argv[1]);
        return 1;
    }
    std::printf("%s\n", checksum.c_str());
    return 0;
}
