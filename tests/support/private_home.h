// The tests never see the machine's real home. The program finds its user's data through the
// home directory of the real user's password entry, whatever HOME says; so the test process
// runs in a mount namespace of its own in which a private temporary directory covers that
// directory, and each sandbox puts its own directory over it in turn.
#pragma once

#include <filesystem>
#include <string>

namespace otp_test {

// The home directory of the real user's password entry, as covered; empty when the entry has
// none (the program then goes by HOME alone, and there is nothing to cover).
const std::filesystem::path& covered_user_home();
// True once this process runs in its mount namespace of its own.
bool private_namespace_made();
// Throws std::runtime_error saying why, when the home could not be covered: a test must not run
// then.
void require_private_home();

// Binds dir over the covered home in this process for the life of the object; children
// started meanwhile see it too. Covers stack: the newest one is seen.
class HomeCover {
   public:
    explicit HomeCover(const std::filesystem::path& dir);
    ~HomeCover();
    HomeCover(const HomeCover&) = delete;
    HomeCover& operator=(const HomeCover&) = delete;
};

// In a child about to exec: a mount namespace of its own (which the caller may use for more
// mounts), with dir over the covered home. False with errno set when that cannot be done.
bool cover_home_in_child(const std::filesystem::path& dir);

}  // namespace otp_test
