// A pseudo-terminal pair standing in for a serial RNG device: the code under test opens the
// slave side by path, and a thread writes known bytes into the master side.
#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace otp_test {

class FakeSerialDevice {
   public:
    FakeSerialDevice();
    ~FakeSerialDevice();
    FakeSerialDevice(const FakeSerialDevice&) = delete;
    FakeSerialDevice& operator=(const FakeSerialDevice&) = delete;

    // Path of the slave side, to be opened as the device.
    const std::string& path() const { return path_; }
    // Once the code under test has flushed the line's input in raw mode (the last step of
    // setting the line up), writes the chunks in order, pausing gap between them. Bytes sent
    // earlier would be discarded or cooked. Call at most once per device.
    void send_when_raw(std::vector<std::string> chunks,
                       std::chrono::milliseconds gap = std::chrono::milliseconds(0));
    // Writes bytes at once, whatever the line mode, and waits until the slave side can read.
    void send_now(const std::string& bytes);
    // Once the code under test has read every byte sent so far, unplugs the device: the
    // master side closes, so the line hangs up and reads on it end at once.
    void hang_up_when_drained();
    // The line settings as the code under test left them.
    termios line_settings() const;

   private:
    void write_all(const std::string& bytes);
    // Returns once the slave side's input queue was flushed with the line raw (or on stop).
    void wait_for_input_flush();
    int master_ = -1;
    int slave_ = -1;  // held open so the line keeps its settings between opens
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

// Number of open file descriptors of this process.
int open_fd_count();

}  // namespace otp_test
