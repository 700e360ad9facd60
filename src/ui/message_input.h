// Message input: a text typed, edited or read from standard input, for text encryption.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// In the menus, asks whether to type the text or use the editor; off them, reads one line of
// standard input. length is the whole text's length (counted past the message limit, as far
// as the count limit). nullopt after "Error: Failed to read input".
std::optional<std::string> obtain_message(std::size_t& length);
