/*
 * Swaps descriptor 0 for a temporary file around a callback, then drains what the callback left
 * and puts the old descriptor back.
 */
#include "stdin_redirect.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace otp_test {

std::string with_stdin(std::string_view input, const std::function<void()>& body) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) throw std::runtime_error("tmpfile failed");
    std::fwrite(input.data(), 1, input.size(), file);
    std::rewind(file);
    const int saved = dup(STDIN_FILENO);
    // Bytes stdio had already buffered from the old input would otherwise reach body first.
    __fpurge(stdin);
    dup2(fileno(file), STDIN_FILENO);
    std::clearerr(stdin);
    body();
    std::string rest;
    for (int c; (c = std::getchar()) != EOF;) rest.push_back(static_cast<char>(c));
    __fpurge(stdin);
    dup2(saved, STDIN_FILENO);
    close(saved);
    std::clearerr(stdin);
    std::fclose(file);
    return rest;
}

}  // namespace otp_test
