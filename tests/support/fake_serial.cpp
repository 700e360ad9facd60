#include "fake_serial.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <stdexcept>

namespace otp_test {

namespace {
constexpr auto POLL_STEP = std::chrono::milliseconds(5);
}  // namespace

FakeSerialDevice::FakeSerialDevice() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    char name[256];
    if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname failed");
    path_ = name;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Programs the test starts must not hold the device's sides open.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // Packet mode reports on the master side when the line's input queue is flushed.
    int on = 1;
    if (ioctl(master_, TIOCPKT, &on) != 0) throw std::runtime_error("TIOCPKT failed");
}

FakeSerialDevice::~FakeSerialDevice() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    close(slave_);
    if (master_ >= 0) close(master_);
}

termios FakeSerialDevice::line_settings() const {
    termios settings{};
    tcgetattr(slave_, &settings);
    return settings;
}

void FakeSerialDevice::write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size() && !stop_) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        pollfd watch{master_, POLLOUT, 0};
        poll(&watch, 1, static_cast<int>(POLL_STEP.count()));
    }
}

void FakeSerialDevice::send_when_raw(std::vector<std::string> chunks,
                                     std::chrono::milliseconds gap) {
    std::atomic<bool> started{false};
    writer_ = std::thread([this, &started, chunks = std::move(chunks), gap] {
        started = true;
        wait_for_input_flush();
        for (std::size_t i = 0; i < chunks.size() && !stop_; ++i) {
            if (i > 0) std::this_thread::sleep_for(gap);
            write_all(chunks[i]);
        }
    });
    // A test may fork next: the new thread must be past its start-up, which allocates, so that
    // no allocator lock is held in the child.
    while (!started) std::this_thread::yield();
}

void FakeSerialDevice::wait_for_input_flush() {
    while (!stop_) {
        pollfd watch{master_, POLLIN, 0};
        if (poll(&watch, 1, static_cast<int>(POLL_STEP.count())) <= 0) continue;
        unsigned char packet[4096];
        const ssize_t got = read(master_, packet, sizeof packet);
        // A first byte other than TIOCPKT_DATA is a status byte: look for the flush in it.
        if (got > 0 && packet[0] != TIOCPKT_DATA && (packet[0] & TIOCPKT_FLUSHREAD) &&
            !(line_settings().c_lflag & ICANON))
            return;
    }
}

void FakeSerialDevice::hang_up_when_drained() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    for (int waiting = 1; waiting > 0;) {
        if (ioctl(slave_, FIONREAD, &waiting) != 0) break;
        if (waiting > 0) std::this_thread::sleep_for(POLL_STEP);
    }
    close(master_);
    master_ = -1;
}

void FakeSerialDevice::send_now(const std::string& bytes) {
    write_all(bytes);
    pollfd watch{slave_, POLLIN, 0};
    poll(&watch, 1, 5000);
}

int open_fd_count() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

}  // namespace otp_test
