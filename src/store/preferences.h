// Preferences and the default pad.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// 0 loaded (or no file yet, the directory made); 1 no per-user directory known (see
// user_dirs.h), a refused file or no directory. Every per-user directory's file is read.
int load_preferences();
// Takes the preferences from the text of a preferences file, read as load_preferences reads
// the file; the default pad is cleared first.
void load_preferences_from_text(std::string_view text);
// 0 written and committed in the primary per-user directory (and, as far as it goes, in the
// others); 1 no directory known or made, an unreplaceable path or a failed write.
int save_preferences();
std::optional<std::string> get_default_pad_path();
// Null or empty clears the default. 0 saved, 1 as save_preferences.
int set_default_pad_path(const char* path);
std::optional<std::string> get_preference(const char* key);
// 0 saved; 1 an unknown key or a failed save.
int set_preference(const char* key, const char* value);
// The pads directory the line "pads_directory=<path>" names, or nullopt.
std::optional<std::string> get_pads_directory_preference();
// True when authentication is on ("authentication=yes"; true, on and 1 too, in any case):
// messages get a tag, and messages without one are refused.
bool authentication_required();
