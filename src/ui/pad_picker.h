// The pad picker: the pad table, then a reply turned into a pad.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/pad_list.h"

// Shows the table and turns the reply into a checksum: a prefix or a label, Enter for the
// default pad, x to cancel when allow_cancel is non-zero. Nothing chosen: nullopt.
std::optional<std::string> select_pad_interactive(const char* title, const char* prompt,
                                                  int unused_only, int allow_cancel);
// The same over a table already scanned (with unused_only as it was scanned).
std::optional<std::string> select_listed_pad(const std::vector<pad_list_entry>& entries,
                                             const char* title, const char* prompt, int unused_only,
                                             int allow_cancel);
