// The entropy enhancement dialogue of the pads menu.
#pragma once

#include <string>
#include <string_view>

// The dialogue: source, amount, collection or hardware streaming, mixing, new checksum.
// 0 done, left with X, or the hardware run declined; 1 every failure, T, an invalid choice.
int handle_add_entropy_to_pad(std::string_view checksum);
// The same, looking for hardware RNG devices below these roots (fixture trees in tests).
int handle_add_entropy_to_pad(std::string_view checksum, const std::string& dev_root,
                              const std::string& sys_tty_root);
