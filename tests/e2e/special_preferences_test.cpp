// A preferences file replaced by a FIFO or a link to a device must neither hang the start nor
// feed it without end, and is never written through. Old fault: the file was opened blocking
// and read to its end, so a FIFO waited for a writer forever and /dev/zero never ended.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "pad_checks.h"
#include "pad_fixture.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::Sandbox;

struct special_case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::function<bool(const fs::path&)> still_there;
};

TEST(SpecialPreferencesFile, StartEndsAtOnceAndTheFileIsLeftAsItWas) {
    const special_case cases[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         [](const fs::path& p) { return fs::read_symlink(p) == "/dev/zero"; }},
    };
    for (const special_case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        // A pad that a first run would make the default, writing the preferences file.
        otp_test::add_pad(box, otp_test::pad_content(4096));
        const fs::path conf = box.home / ".otp" / "otp.conf";
        fs::create_directories(conf.parent_path());
        c.make(conf);
        const auto help = box.run({"--help"}, std::string_view{}, std::chrono::seconds(5));
        EXPECT_EQ(help.term_signal, 0) << "still starting after 5 s";
        EXPECT_EQ(help.exit_code, 0);
        const auto list = box.run({"-l"}, std::string_view{}, std::chrono::seconds(5));
        EXPECT_EQ(list.term_signal, 0) << "still starting after 5 s";
        EXPECT_EQ(list.exit_code, 0);
        EXPECT_TRUE(list.out.starts_with("Available pads:\n")) << list.out;
        EXPECT_TRUE(c.still_there(conf));
        EXPECT_EQ(otp_test::directory_entries(conf.parent_path()),
                  std::vector<std::string>{"otp.conf"});
    }
}

}  // namespace
