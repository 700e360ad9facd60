// Entropy enhancement of an unused pad: the dialogue, and the steps around the mixing.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "entropy/mixing.h"
#include "entropy/rng_detect.h"
#include "entropy/sources.h"

// Names the changed pad by its new checksum: both files renamed, the default pad following.
// 0 done; 1 checksum not computed; 2 checksum unchanged; 3 pad files left under the old name.
int update_pad_checksum_after_entropy(std::string_view old_checksum, std::string& new_checksum);
// The same for a pad mixed into a copy: the copy at copy_fd, checksummed, takes the new name
// and the old pad goes (see replace_pad_with_copy). The same results.
int name_pad_copy_after_entropy(std::string_view old_checksum, int copy_fd,
                                std::string& new_checksum);
// Adds the owner-write bit, saving the whole mode word first. 0 writable, 1 failure.
int make_pad_temporarily_writable(const std::string& pad_path, int& saved_mode);
// Puts the saved mode back. 0 done or nothing to do, 1 failure.
int restore_pad_permissions(const std::string& pad_path, int saved_mode);
// The speed-test report: rate and the time a whole pad would take at that rate.
void print_hardware_rng_estimate(std::uint64_t bytes_read, std::int64_t elapsed_seconds,
                                 std::uint64_t pad_size);

// Puts the saved mode back when the workflow leaves, on the path the pad has by then.
class saved_pad_mode {
   public:
    saved_pad_mode() = default;
    ~saved_pad_mode() { restore(); }
    saved_pad_mode(const saved_pad_mode&) = delete;
    saved_pad_mode& operator=(const saved_pad_mode&) = delete;

    // 0 when the pad is writable now; from then on the saved mode is put back on leaving.
    int make_writable(const std::string& pad_path) {
        int mode = 0;
        if (make_pad_temporarily_writable(pad_path, mode) != 0) return 1;
        path_ = pad_path;
        mode_ = mode;
        armed_ = true;
        return 0;
    }
    // Saves the mode without changing it, to be put on the pad that takes the old one's place.
    void remember(const std::string& pad_path) {
        struct stat st {};
        if (::stat(pad_path.c_str(), &st) != 0) return;
        path_ = pad_path;
        mode_ = static_cast<int>(st.st_mode);
        armed_ = true;
    }
    // The pad took a new name.
    void follow(const std::string& new_pad_path) { path_ = new_pad_path; }
    void restore() {
        if (!armed_) return;
        armed_ = false;
        restore_pad_permissions(path_, mode_);
    }

   private:
    std::string path_;
    int mode_ = 0;
    bool armed_ = false;
};


// Collected entropy, as the dialogue settled it: collects amount bytes from source (the file
// source from files; what is typed through input), mixes them into the pad (into a copy where
// one fits) and names it by its new checksum. 0 done; 1 after the message.
int add_collected_entropy_to_pad(std::string_view checksum, unsigned source, std::uint64_t amount,
                                 file_entropy_source& files, entropy_input& input);

// Hardware entropy: the device's connection and speed, then the pad readied, then the stream.
// True when the test read worked (the estimate printed); false after the diagnosis.
bool test_hardware_device_speed(const hardware_rng_device& device, std::uint64_t pad_size);
// A pad readied for the stream: whether it goes into a copy, and the mode to put back.
struct hardware_enhancement {
    pad_copy_room room;
    saved_pad_mode mode;
};
// Checks the room for a copy and, for a stream in place, makes the pad writable. False after
// the diagnosis of a pad that cannot be written.
bool prepare_hardware_enhancement(std::string_view checksum, const std::string& pad_path,
                                  hardware_enhancement& prepared);
// Streams the whole pad from the device and names it by its new checksum. 0 done; 1 after the
// message.
int run_hardware_enhancement(std::string_view checksum, const hardware_rng_device& device,
                             std::uint64_t pad_size, hardware_enhancement& prepared);
// What happens to the pad while it is mixed, and what a stop or a crash on the way does.
void print_mixing_plan(const pad_copy_room& room);
