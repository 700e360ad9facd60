// File names asked with a default, the external text editor and file manager.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "base/temporary_file.h"

// Asks for a file name offering the default for editing: 0 output holds the name; 1 when
// input ended first.
int get_filename_with_default(const char* message, const char* default_name,
                              std::span<char> output);

// External text editor and file manager.
inline constexpr std::size_t WORKING_DIR_CAPACITY = 512;     // 511 characters and the NUL
inline constexpr std::size_t COMPOSED_PATH_CAPACITY = 1024;  // 1023 characters and the NUL

std::optional<std::string> get_preferred_editor();
// 0 buffer holds the edited text (one trailing line feed removed); 1 no editor, no temporary
// file, the editor failed or the text could not be read back (message printed).
int launch_text_editor(const char* initial_text, std::span<char> buffer);
int launch_text_editor(const char* initial_text, std::span<char> buffer, const char* temp_dir);
std::optional<std::string> get_preferred_file_manager();
// 0 a chosen path is in path_buffer; 1 no manager, no temporary file, a failed run or no choice.
int launch_file_manager(const char* directory, std::span<char> path_buffer);
int launch_file_manager(const char* directory, std::span<char> path_buffer, const char* temp_dir);
