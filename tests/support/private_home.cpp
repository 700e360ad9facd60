#include "private_home.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace otp_test {

namespace fs = std::filesystem;

namespace {

struct private_home {
    pid_t maker = -1;  // a child forked from the test process shares its namespace
    bool in_namespace = false;
    fs::path home;      // the password entry's home, covered; empty when it has none
    fs::path scratch;   // the process's own directory over it
    std::string error;  // why there is no private namespace or no cover
};

bool write_text(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// Root needs only a mount namespace; anyone else gets it inside a user namespace in which
// they keep their own ids, so the password entry the program looks up stays theirs.
bool enter_private_namespace(std::string& error) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) == 0) return true;
    } else if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
               write_text("/proc/self/setgroups", "deny") &&
               write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
               write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        return true;
    }
    error = std::string("cannot make a private mount namespace: ") + std::strerror(errno);
    return false;
}

private_home make_private_home() {
    private_home made;
    made.maker = ::getpid();
    if (!enter_private_namespace(made.error)) return made;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        made.error = std::string("cannot make mounts private: ") + std::strerror(errno);
        return made;
    }
    made.in_namespace = true;
    // Without a home of the password entry there is nothing the program could find there:
    // nothing to cover, HOME alone leads it.
    const passwd* entry = ::getpwuid(::getuid());
    struct stat st {};
    if (entry == nullptr || entry->pw_dir == nullptr || ::stat(entry->pw_dir, &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return made;
    std::string tmpl = (fs::temp_directory_path() / "otp-home-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr ||
        ::mount(tmpl.c_str(), entry->pw_dir, nullptr, MS_BIND, nullptr) != 0) {
        made.error = std::string("cannot cover ") + entry->pw_dir + ": " + std::strerror(errno);
        return made;
    }
    made.home = entry->pw_dir;
    made.scratch = tmpl;
    return made;
}

// Made before main, while the process has one thread: a namespace cannot be entered later.
const private_home& the_private_home() {
    static const private_home made = make_private_home();
    return made;
}

[[maybe_unused]] const bool made_at_start = [] {
    // Made before the handler is registered, so the handler runs before the record is
    // destroyed: the other order left every test process's scratch directory behind.
    const bool made = the_private_home().error.empty();
    std::atexit([] {
        const private_home& home = the_private_home();
        // A forked child that ends by exit() must not take the cover from its parent.
        if (home.scratch.empty() || home.maker != ::getpid()) return;
        ::umount2(home.home.c_str(), MNT_DETACH);
        std::error_code ec;
        fs::remove_all(home.scratch, ec);
    });
    return made;
}();

}  // namespace

const fs::path& covered_user_home() {
    return the_private_home().home;
}

void require_private_home() {
    const std::string& error = the_private_home().error;
    if (!error.empty()) throw std::runtime_error("test sandbox: " + error);
}

HomeCover::HomeCover(const fs::path& dir) {
    require_private_home();
    if (covered_user_home().empty()) return;
    if (::mount(dir.c_str(), covered_user_home().c_str(), nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error("test sandbox: cannot cover the home with " + dir.string() +
                                 ": " + std::strerror(errno));
}

HomeCover::~HomeCover() {
    if (!covered_user_home().empty()) ::umount2(covered_user_home().c_str(), MNT_DETACH);
}

bool private_namespace_made() {
    return the_private_home().in_namespace && the_private_home().error.empty();
}

bool cover_home_in_child(const fs::path& dir) {
    if (!private_namespace_made()) {
        errno = EPERM;
        return false;
    }
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return covered_user_home().empty() ||
           ::mount(dir.c_str(), covered_user_home().c_str(), nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace otp_test
