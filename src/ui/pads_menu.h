// The pads menu: verification, deletion and the default pad.
#pragma once

#include <string_view>

// 0 when the user leaves; 1 when the directory cannot be opened or the action line cannot be
// read; a non-zero result of generation or entropy addition is handed on.
int handle_pads_menu();
// 0 when the pad's content matches its checksum, 1 otherwise.
int handle_verify_pad(std::string_view checksum);
// 0 deleted or declined at the first question, 1 otherwise.
int handle_delete_pad(std::string_view checksum);
