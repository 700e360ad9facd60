// Line input with an editable default: the key handling, kept apart from the terminal I/O.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// Copies text into buffer, cut to the buffer's size less one, always terminated.
void copy_text_cut(std::span<char> buffer, std::string_view text);
inline constexpr std::size_t DIRECTORY_PREFIX_CAPACITY = 1024;  // 1023 characters and the NUL
inline constexpr std::size_t LINE_EDIT_CAPACITY = 512;          // 511 characters and the NUL
inline constexpr std::size_t KEY_SEQUENCE_LIMIT = 16;           // longest escape sequence kept

struct line_edit_state {
    std::string prefix;  // directory part of the default, shown before the name and kept
    std::string text;    // the editable name, at most LINE_EDIT_CAPACITY - 1 characters
    std::size_t cursor = 0;
};

// Splits a default into its directory prefix and an editable name with the cursor at its end.
line_edit_state start_line_edit(std::string_view default_name);
// True when the bytes read so far form one whole key sequence.
bool line_edit_key_complete(std::string_view bytes);
// True for the bytes that end the line.
bool line_edit_key_ends_line(unsigned char byte);
// Applies one whole key sequence to the state; returns what to send to the terminal.
std::string apply_line_edit_key(line_edit_state& state, std::string_view key);
// The name the edited state stands for: the whole default when the name was emptied.
std::string finish_line_edit(const line_edit_state& state, std::string_view default_name);
