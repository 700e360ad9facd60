#include <unistd.h>

#include <cstdio>

#include "util.h"

int has_stdin_data() { return isatty(STDIN_FILENO) ? 0 : 1; }

std::optional<std::string> read_stdin_text() {
    std::string text;
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) text.append(chunk, got);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}
