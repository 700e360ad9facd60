#include <unistd.h>

#include "util.h"

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

unique_fd::~unique_fd() {
    if (fd >= 0) ::close(fd);
}

bool unique_fd::close_checked() {
    const int descriptor = fd;
    fd = -1;
    return descriptor < 0 || ::close(descriptor) == 0;
}
