/*
 * Closes owned descriptors on reassignment and destruction, and moves whole blocks through them.
 * The transfer loops retry interrupted calls and carry on after short ones until the full size has
 * passed. Opening a file yields an owner that is empty on failure.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
    // Given up before the close, so the destructor cannot close the same number again even when
    // this close reports an error. Holding nothing counts as success.
    fd = -1;
    return descriptor < 0 || ::close(descriptor) == 0;
}

bool read_exactly(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the end came early: asking for 10 bytes of a 6-byte file reads 6, then fails
        // here with the buffer partly filled.
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

int disable_core_dumps() {
    const rlimit none{0, 0};
    return ::setrlimit(RLIMIT_CORE, &none) == 0 ? 0 : 1;
}

unique_fd open_regular_file(const char* path, int flags, bool& not_regular) {
    not_regular = false;
    unique_fd fd(::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return unique_fd{};
    if (!S_ISREG(st.st_mode)) {
        not_regular = true;
        errno = EINVAL;
        return unique_fd{};
    }
    // Non-blocking only kept the open from waiting on a FIFO; reads of a file never block.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}
