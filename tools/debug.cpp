// Checks the two-character prefix comparison used to match pad file names.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>

int main() {
    // No core files, as for every program of this system.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    const char* pad_file_name =
        "97d3c1b0a6e4f2580c9b7a1d3e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6071.pad";
    std::printf("Testing direct filename: %d\n", std::strncmp(pad_file_name, "97", 2));
    return 0;
}
