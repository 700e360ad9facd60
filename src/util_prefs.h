// Preferences and the default pad.
#pragma once

#include <optional>
#include <string>
#include <string_view>

int load_preferences();
// Takes the preferences from the text of a preferences file, read as load_preferences reads
// the file; the default pad is cleared first.
void load_preferences_from_text(std::string_view text);
int save_preferences();
std::optional<std::string> get_default_pad_path();
int set_default_pad_path(const char* path);  // null or empty clears the default
std::optional<std::string> get_preference(const char* key);
int set_preference(const char* key, const char* value);
// True when "authentication=yes" is set: messages get a tag, and messages without one are refused.
bool authentication_required();
