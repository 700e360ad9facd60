// Pads drives and the short location text of a pad file.
#pragma once

#include <span>
#include <string>

// 1 a pads drive was found and its directory copied to out; 0 none found.
int detect_otp_thumb_drive(std::span<char> out);
// The same search with the mount roots below root (a fixture tree in tests).
int detect_otp_thumb_drive(const std::string& root, std::span<char> out);
void get_directory_display(const char* pad_path, std::span<char> out);
