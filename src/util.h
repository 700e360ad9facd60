// Utilities: preferences, pad lookup, sizes, standard input, drives, line input, editors.
#pragma once

#include <optional>
#include <string>

// Standard input and pipe mode.
int has_stdin_data();
std::optional<std::string> read_stdin_text();
