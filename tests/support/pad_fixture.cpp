#include "pad_fixture.h"

#include <dirent.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>

#include "state.h"
#include "util.h"

namespace otp_test {

namespace fs = std::filesystem;

std::string checksum_of(const std::string& start, char fill) {
    return start + std::string(64 - start.size(), fill);
}

void PadDirFixture::SetUp() {
    char tmpl[] = "/tmp/otp_pads_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = fs::canonical(tmpl);
    home = root / "home";
    pads = root / "pads";
    fs::create_directories(home);
    fs::create_directories(pads);
    if (const char* h = std::getenv("HOME")) saved_home_ = h;
    setenv("HOME", home.c_str(), 1);
    saved_cwd_ = fs::current_path();
    fs::current_path(root);
    set_current_pads_dir("pads");
    set_default_pad_path(nullptr);
}

void PadDirFixture::TearDown() {
    set_default_pad_path(nullptr);
    set_current_pads_dir("pads");
    fs::current_path(saved_cwd_);
    if (saved_home_)
        setenv("HOME", saved_home_->c_str(), 1);
    else
        unsetenv("HOME");
    std::freopen("/dev/null", "r", stdin);
    fs::remove_all(root);
}

void PadDirFixture::add_pad(const std::string& checksum, std::uint64_t size,
                            std::optional<std::uint64_t> offset) const {
    std::ofstream(pads / (checksum + ".pad"), std::ios::binary) << std::string(size, 'p');
    if (!offset) return;
    std::string record(8, '\0');
    for (int i = 0; i < 8; ++i) record[i] = static_cast<char>(*offset >> (8 * i));
    std::ofstream(pads / (checksum + ".state"), std::ios::binary) << record;
}

void PadDirFixture::add_file(const std::string& name, const std::string& content) const {
    std::ofstream(pads / name, std::ios::binary) << content;
}

std::vector<std::string> PadDirFixture::listed_order(const std::vector<std::string>& names) const {
    std::vector<std::string> order;
    DIR* d = opendir(pads.c_str());
    while (const dirent* e = readdir(d))
        for (const auto& n : names)
            if (n == e->d_name) order.push_back(n);
    closedir(d);
    return order;
}

void PadDirFixture::feed_stdin(const std::string& text) const {
    const fs::path file = root / "stdin.txt";
    std::ofstream(file, std::ios::binary) << text;
    ASSERT_NE(std::freopen(file.c_str(), "r", stdin), nullptr);
}

std::string PadDirFixture::rest_of_stdin() {
    std::string rest;
    for (int c; (c = std::getchar()) != EOF;) rest.push_back(static_cast<char>(c));
    return rest;
}

}  // namespace otp_test
