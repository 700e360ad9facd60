// Entropy enhancement of an unused pad: the dialogue, and the steps around the mixing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The dialogue: source, amount, collection or hardware streaming, mixing, new checksum.
// 0 done, left with X, or the hardware run declined; 1 every failure, T, an invalid choice.
int handle_add_entropy_to_pad(std::string_view checksum);
// The same, looking for hardware RNG devices below these roots (fixture trees in tests).
int handle_add_entropy_to_pad(std::string_view checksum, const std::string& dev_root,
                              const std::string& sys_tty_root);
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
