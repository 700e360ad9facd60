// A fuzz target's own home: HOME names it and, in a private mount namespace, it covers the
// real user's home too, where the program keeps its per-user records whatever HOME says. So a
// run never reads or writes the machine's real records, and none of its writes carry over.
#pragma once

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz_check.h"

inline void use_private_home(const std::string& dir) {
    FUZZ_CHECK(setenv("HOME", dir.c_str(), 1) == 0);
    const passwd* entry = ::getpwuid(::getuid());
    struct stat st {};
    // Without a home in the password database the program goes by HOME alone.
    if (entry == nullptr || entry->pw_dir == nullptr || ::stat(entry->pw_dir, &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return;
    FUZZ_CHECK(::unshare(CLONE_NEWNS) == 0);
    FUZZ_CHECK(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
    FUZZ_CHECK(::mount(dir.c_str(), entry->pw_dir, nullptr, MS_BIND, nullptr) == 0);
}
