/*
 * Prints a title line laid out by the terminal size that the session holds at the time of the
 * call.
 */
#include "base/screen.h"

#include <cstdio>
#include <cstring>

#include "base/session.h"

namespace {

void print_repeated(char c, long count) {
    for (long i = 0; i < count; ++i) std::putchar(c);
}

}  // namespace

void print_screen_header(const char* title) {
    if (title == nullptr) return;
    print_repeated('\n', get_terminal_height());
    const long width = get_terminal_width();
    const long length = static_cast<long>(std::strlen(title));
    if (width < length + 4) {
        std::printf("=== %s ===\n", title);
        return;
    }
    // The two spaces around the title are taken off first; an odd remainder goes right: width 80
    // and a title of 9 give 34 and 35.
    const long fill = width - length - 2;
    const long left = fill / 2;
    print_repeated('=', left);
    std::printf(" %s ", title);
    print_repeated('=', fill - left);
    std::putchar('\n');
}
