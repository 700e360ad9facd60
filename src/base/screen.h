// Screen headers: output only, so any layer may open a screen; pauses belong to the console.
#pragma once

// A title centred in a line of "=" after a screenful of blank lines (the terminal size of the
// session); "=== title ===" when the terminal is too narrow.
void print_screen_header(const char* title);
