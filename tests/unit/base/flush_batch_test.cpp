// The files of one change flushed together, then put in place in order: a required step that
// fails keeps everything after it out of place, and a mended one lets it through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pad_checks.h"
#include "sandbox.h"
#include "base/fileio.h"
#include "base/flush_batch.h"

namespace {

namespace fs = std::filesystem;
using otp_test::directory_entries;
using otp_test::read_all;
using otp_test::write_all;

// Each test starts with three files holding known old text, so reading one back shows whether its
// step took effect.
class FlushBatch : public testing::Test {
   protected:
    otp_test::Sandbox box;
    fs::path dir = box.root / "records";
    void SetUp() override {
        fs::create_directories(dir);
        write_all(dir / "a", "old a");
        write_all(dir / "b", "old b");
        write_all(dir / "in-place", "old in place");
    }
    // A replacement of dir/name holding text, written but not flushed.
    std::unique_ptr<temporary_file> replacement(const std::string& text) {
        // The temporary file is made in dir itself, next to its targets, so one left behind would
        // turn up in directory_entries(dir) as an extra name.
        auto temp = std::make_unique<temporary_file>(dir.c_str(), "r.tmp.", "");
        // EXPECT and not ASSERT, since a fatal assertion can only be used in a function returning
        // void.
        EXPECT_TRUE(temp->created() && temp->write_all(text));
        return temp;
    }
    std::string target(const char* name) const { return (dir / name).string(); }
};

TEST_F(FlushBatch, PutsEveryFileInPlaceAndRunsEachFollowUp) {
    unique_fd record(::open(target("in-place").c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(record);
    // Overwrites the first three bytes only, so "old in place" becomes "new in place" without
    // changing length.
    ASSERT_EQ(::pwrite(record.get(), "new", 3, 0), 3);
    std::vector<std::string> followed;
    flush_batch batch;
    // The batch gets the bare descriptor number while record keeps ownership, so record has to
    // stay open until finish() has run.
    batch.add_in_place(
        record.get(), true, true, [](int) { return false; }, [&] { followed.push_back("in place"); });
    batch.add_replacement(replacement("new a"), target("a"), true, [](int) { return false; });
    batch.add_replacement(replacement("new b"), target("b"), false, [](int) { return false; });
    EXPECT_EQ(batch.finish(), 0);
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(read_all(dir / "a"), "new a");
    EXPECT_EQ(read_all(dir / "b"), "new b");
    EXPECT_EQ(read_all(dir / "in-place"), "new in place");
    // Only the in-place step was given a follow-up; comparing the whole list also shows that it
    // ran exactly once.
    EXPECT_EQ(followed, std::vector<std::string>{"in place"});
    EXPECT_EQ(directory_entries(dir), (std::vector<std::string>{"a", "b", "in-place"}));
}

// Guards the order the records rely on: the shared-pad record never takes its place when the
// offset before it did not.
TEST_F(FlushBatch, AFailedRequiredStepKeepsEveryLaterOneOutOfPlace) {
    std::vector<int> errors;
    flush_batch batch;
    // The temporary file itself is sound; it is the target's directory that does not exist, so the
    // step fails with ENOENT when it is put in place.
    batch.add_replacement(replacement("new a"), (dir / "missing" / "a").string(), true,
                          [&](int error) {
                              errors.push_back(error);
                              return false;
                          });
    // Stores the negated error, so a call for this step could not be mistaken for one from the
    // first.
    batch.add_replacement(replacement("new b"), target("b"), true, [&](int error) {
        errors.push_back(-error);
        return false;
    });
    EXPECT_EQ(batch.finish(), 1);
    EXPECT_EQ(errors, std::vector<int>{ENOENT});  // the later step is never tried
    EXPECT_EQ(read_all(dir / "b"), "old b");
    // Both replacements are gone with the batch, the one never tried too.
    EXPECT_EQ(directory_entries(dir), (std::vector<std::string>{"a", "b", "in-place"}));
}

// The first step fails in each round. A required step passes if its handler returns true, an
// optional one whatever its handler returns; required and not mended is the one pairing left to
// the test above.
TEST_F(FlushBatch, AMendedOrOptionalStepLetsTheRestThrough) {
    struct step_case {
        bool required;
        bool mended;
        int result;
    };
    for (const step_case c : {step_case{true, true, 0}, {false, false, 0}, {false, true, 0}}) {
        // The round before left "new b" here, which would let the check below pass even if this
        // round's step never ran.
        write_all(dir / "b", "old b");
        int after_ran = 0;
        flush_batch batch;
        batch.add_replacement(replacement("new a"), (dir / "missing" / "a").string(), c.required,
                              [&](int) { return c.mended; });
        batch.add_replacement(replacement("new b"), target("b"), true, [](int) { return false; });
        unique_fd record(::open(target("in-place").c_str(), O_WRONLY | O_CLOEXEC));
        // Nothing is written through record; the step stands last so that after_ran shows the
        // batch got through to its end.
        batch.add_in_place(
            record.get(), false, true, [](int) { return false; }, [&] { ++after_ran; });
        EXPECT_EQ(batch.finish(), c.result) << c.required << c.mended;
        EXPECT_EQ(read_all(dir / "b"), "new b") << c.required << c.mended;
        EXPECT_EQ(after_ran, 1);
        EXPECT_EQ(directory_entries(dir), (std::vector<std::string>{"a", "b", "in-place"}));
    }
}

TEST_F(FlushBatch, AFlushThatFailsIsTheStepsFailure) {
    int seen = 0;
    flush_batch batch;
    // Descriptor -1 is never open, so flushing it gives EBADF. The handler returns false, and the
    // sound replacement queued behind it must then leave "old a" alone.
    batch.add_in_place(-1, true, true, [&](int error) {
        seen = error;
        return false;
    });
    batch.add_replacement(replacement("new a"), target("a"), true, [](int) { return false; });
    EXPECT_EQ(batch.finish(), 1);
    EXPECT_EQ(seen, EBADF);
    EXPECT_EQ(read_all(dir / "a"), "old a");
}

}  // namespace
