// The pad picker: the pad table, then a reply turned into a pad.
#pragma once

#include <optional>
#include <string>

// Shows the table and turns the reply into a checksum: a prefix, Enter for the default pad,
// x to cancel when allow_cancel is non-zero. Nothing chosen: nullopt.
std::optional<std::string> select_pad_interactive(const char* title, const char* prompt,
                                                  int unused_only, int allow_cancel);
