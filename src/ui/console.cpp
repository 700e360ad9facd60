/*
 * Sets the screen size, holds results until Enter and reads reply lines. The read_reply overloads
 * all end in the one taking a console, which reads a whole line but keeps only its first
 * characters. Both pausing functions go through wait_for_enter, which counts each pause; a caller
 * that saved the count before an action thereby avoids pausing twice.
 */
#include "ui/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/screen.h"
#include "base/session.h"

void init_terminal_dimensions() {
    winsize ws{};
    // A terminal may report 0 columns or rows when its size is unknown; the earlier dimensions
    // then stay.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col != 0 && ws.ws_row != 0) {
        set_terminal_dimensions(ws.ws_col, ws.ws_row);
    }
}

namespace {
unsigned closing_pauses = 0;

void wait_for_enter() {
    std::printf("\nPress Enter to continue...");
    std::fflush(stdout);
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
    ++closing_pauses;
}

}  // namespace

void print_centered_header(const char* title, int pause) {
    if (title == nullptr) return;
    if (pause) wait_for_enter();
    print_screen_header(title);
}

unsigned closing_pause_count() {
    return closing_pauses;
}

void pause_after_result(unsigned pauses_before) {
    if (!get_interactive_mode() || closing_pauses != pauses_before) return;
    wait_for_enter();
}

std::optional<std::string> read_reply(console& io, std::size_t capacity) {
    std::string reply;
    bool any = false;
    for (int c; (c = std::getc(io.in)) != EOF;) {
        any = true;
        if (c == '\n') break;
        // Characters past capacity are still consumed, so "abcdef" with capacity 3 returns "abc"
        // and leaves nothing behind.
        if (reply.size() < capacity) reply.push_back(static_cast<char>(c));
    }
    if (!any) return std::nullopt;
    return reply;
}

std::optional<std::string> read_reply(std::FILE* in, std::size_t capacity) {
    console io{in, stdout};
    return read_reply(io, capacity);
}

std::optional<std::string> read_reply(std::size_t capacity) {
    console io;
    return read_reply(io, capacity);
}
