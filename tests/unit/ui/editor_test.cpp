/*
 * Runs a driver program inside a sandbox whose tools are small shell scripts, and checks how an
 * editor or file manager is chosen, started and read back. The tests set environment variables and
 * scripts first, then start the driver with a command word and compare its output and exit code.
 * The scripts leave marker files in the home directory, which show what they were given or whether
 * they ran. Most of the launch tests also look into a private temporary directory, which must be
 * empty once the driver has ended.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::PtySession;
using otp_test::run_result;
using otp_test::Sandbox;

// The first argument selects what the driver does: "editor" and "manager" print a choice, "edit"
// and "files" launch one, "filesdir" and "path" work on default paths.
const std::string DRIVER = OTP_UTIL_DRIVER;

// A sandbox whose PATH holds only its bin directory: the fake tools and the few system
// commands they and the program need, so no real editor or file manager is found.
struct tool_box {
    Sandbox box;
    fs::path temp;  // stands in for /tmp; its name needs quoting in a shell command
    tool_box() {
        box.use_only_tools({"which", "find", "cat", "stat", "rm", "sleep"});
        temp = box.root / "tmp it's";
        fs::create_directories(temp);
    }
    void script(const std::string& name, const std::string& body) const {
        box.add_script(name, "#!/bin/sh\n" + body + "\n");
    }
    run_result drive(const std::vector<std::string>& args) const {
        return box.run_binary(DRIVER, args);
    }
    // Directory order is unspecified, which does no harm here because the result is compared with
    // an empty list or a single entry.
    std::vector<std::string> temp_entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(temp)) names.push_back(e.path().string());
        return names;
    }
};

struct choice_case {
    // Becomes the last part of the test's name, so it must be unique in its table and hold just
    // letters, digits or underscores.
    const char* name;
    // nullopt and an empty string are separate inputs: no variable at all, and a variable set to
    // nothing. The file manager table leaves both at nullopt.
    std::optional<std::string> editor, visual;
    std::vector<std::string> installed;
    // "(none)" is the driver's own output when nothing was found, and goes with exit code 1.
    std::string chosen;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of a dump of its bytes.
void PrintTo(const choice_case& c, std::ostream* os) {
    *os << c.name;
}

class PreferredEditor : public testing::TestWithParam<choice_case> {};

TEST_P(PreferredEditor, ChoosesTheFirstInstalledCandidate) {
    const choice_case& c = GetParam();
    tool_box t;
    // The scripts do nothing, since being found on PATH is what counts here; the driver just
    // prints its choice.
    for (const auto& name : c.installed) t.script(name, "exit 0");
    t.box.env["EDITOR"] = c.editor;
    t.box.env["VISUAL"] = c.visual;
    auto r = t.drive({"editor"});
    EXPECT_EQ(r.out, c.chosen + "\n");
    EXPECT_EQ(r.exit_code, c.chosen == "(none)" ? 1 : 0);
}

// The rows pin the order: EDITOR, then VISUAL, then a built-in list in which vim precedes vi, vi
// precedes nano and emacs, and emacs precedes gedit. In the second row "nothere" has no script, so
// the search moves on to "vised" and stops there although vim is installed as well.
INSTANTIATE_TEST_SUITE_P(
    Table, PreferredEditor,
    testing::Values(
        choice_case{"EditorVariableFirst", "myed", "vised", {"myed", "vised", "vim"}, "myed"},
        choice_case{"MissingEditorFallsToVisual", "nothere", "vised", {"vised", "vim"}, "vised"},
        choice_case{"EmptyEditorCountsAsUnset", "", std::nullopt, {"nano"}, "nano"},
        choice_case{"MissingVisualFallsToTheList", std::nullopt, "nothere", {"gedit"}, "gedit"},
        choice_case{"VimBeforeVi", std::nullopt, std::nullopt, {"vi", "vim"}, "vim"},
        choice_case{"ViBeforeNano", std::nullopt, std::nullopt, {"nano", "vi", "emacs"}, "vi"},
        choice_case{"EmacsBeforeGedit", std::nullopt, std::nullopt, {"gedit", "emacs"}, "emacs"},
        choice_case{"NoneInstalled", "nothere", "", {}, "(none)"}),
    [](const auto& info) { return std::string(info.param.name); });

class PreferredFileManager : public testing::TestWithParam<choice_case> {};

TEST_P(PreferredFileManager, ChoosesTheFirstInstalledManager) {
    const choice_case& c = GetParam();
    tool_box t;
    for (const auto& name : c.installed) t.script(name, "exit 0");
    auto r = t.drive({"manager"});
    EXPECT_EQ(r.out, c.chosen + "\n");
    EXPECT_EQ(r.exit_code, c.chosen == "(none)" ? 1 : 0);
}

// From row to row the previous winner is taken away, which pins the order ranger, fzf, nnn, lf.
// The names are listed with the expected winner last, so a choice by order of installation would
// fail. The last row installs vim to show that an editor is not accepted as a file manager.
INSTANTIATE_TEST_SUITE_P(
    Table, PreferredFileManager,
    testing::Values(choice_case{"Ranger", {}, {}, {"lf", "nnn", "fzf", "ranger"}, "ranger"},
                    choice_case{"Fzf", {}, {}, {"lf", "nnn", "fzf"}, "fzf"},
                    choice_case{"Nnn", {}, {}, {"lf", "nnn"}, "nnn"},
                    choice_case{"Lf", {}, {}, {"lf"}, "lf"},
                    choice_case{"NoneInstalled", {}, {}, {"vim"}, "(none)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct edit_case {
    const char* name;
    std::string body;     // the fake editor, after it records what it was given
    std::string initial;  // "-" for none
    // Size of the buffer for the text, passed on as a string; the text kept is at most one
    // character shorter, as the end of the string needs a place.
    std::string size;
    std::string out;  // after "Opening myedit for text editing...\n"
    int exit_code;
};

void PrintTo(const edit_case& c, std::ostream* os) {
    *os << c.name;
}

class TextEditor : public testing::TestWithParam<edit_case> {};

TEST_P(TextEditor, EditsAPrivateTemporaryFileAndRemovesIt) {
    const edit_case& c = GetParam();
    tool_box t;
    // Before its own body runs, the fake editor records the path it got, the file's permissions
    // and the file's content. This has to come first, because the body may overwrite or delete the
    // file, or end the script.
    t.script("myedit",
             "printf '%s' \"$1\" > \"$HOME/name\"\nstat -c %a \"$1\" > \"$HOME/mode\"\n"
             "cat \"$1\" > \"$HOME/seen\"\n" +
                 c.body);
    t.box.env["EDITOR"] = "myedit";
    auto r = t.drive({"edit", c.size, c.initial, t.temp.string()});
    EXPECT_EQ(r.out, "Opening myedit for text editing...\n" + c.out);
    EXPECT_EQ(r.exit_code, c.exit_code);
    // The "-" that stands for no initial text must reach the editor as an empty file, not as a
    // dash.
    EXPECT_EQ(t.box.read_file(t.box.home / "seen"), c.initial == "-" ? "" : c.initial);
    // The text may be confidential, so the file must be readable and writable by its owner alone
    // while the editor has it open.
    EXPECT_EQ(t.box.read_file(t.box.home / "mode"), "600\n");
    const std::string name = t.box.read_file(t.box.home / "name");
    // The name carries 16 hexadecimal digits; the pattern checks their form, while the next check
    // ties the file to the directory given to the driver.
    EXPECT_TRUE(std::regex_match(name, std::regex(".*/otp_edit_[0-9a-f]{16}\\.tmp")));
    EXPECT_EQ(fs::path(name).parent_path(), t.temp);
    // Holds for the failing rows too: the file must go even when the editor fails, is killed or
    // has deleted it already.
    EXPECT_EQ(t.temp_entries(), std::vector<std::string>{});
}

// The cut comes before the line feed is dropped. With size 7, "abcde\nX" is first cut to the six
// characters "abcde\n", and then its final line feed goes, leaving "abcde". With size 6,
// "abcdefghij" becomes "abcde". One line feed at most is removed, so "hello\n\n" keeps one. A
// non-zero exit or a signal gives result 1 and an empty text, whatever the editor had saved.
INSTANTIATE_TEST_SUITE_P(
    Table, TextEditor,
    testing::Values(edit_case{"TwoLineFeedsBecomeOne", "printf 'hello\\n\\n' > \"$1\"", "-", "4096",
                              "result=0 [hello\n]\n", 0},
                    edit_case{"InitialTextIsInTheFile", "printf ' and more' >> \"$1\"",
                              "it's \"quoted\"", "4096", "result=0 [it's \"quoted\" and more]\n",
                              0},
                    edit_case{"LongTextIsCutToTheBuffer", "printf 'abcdefghij' > \"$1\"", "-", "6",
                              "result=0 [abcde]\n", 0},
                    edit_case{"LineFeedAtTheCutGoes", "printf 'abcde\\nX' > \"$1\"", "-", "7",
                              "result=0 [abcde]\n", 0},
                    edit_case{"FailingEditorDiscardsWhatItSaved",
                              "printf 'secret' > \"$1\"; exit 3", "x", "4096",
                              "Editor exited with error or was cancelled\nresult=1 []\n", 1},
                    edit_case{"EditorEndedBySignal", "kill -KILL $$", "-", "4096",
                              "Editor exited with error or was cancelled\nresult=1 []\n", 1},
                    edit_case{"RemovedFileCannotBeRead", "rm -f \"$1\"", "-", "4096",
                              "Error: Cannot read edited content\nresult=1 []\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextEditorFailures, NoEditorOrNoTemporaryFileStopsBeforeStarting) {
    tool_box t;
    auto r = t.drive({"edit", "4096", "-", t.temp.string()});
    EXPECT_EQ(r.out,
              "Error: No text editor found. Set EDITOR environment variable or install "
              "vim/nano.\nresult=1 []\n");
    EXPECT_EQ(r.exit_code, 1);
    // Would leave a marker if it were started. From here on an editor is available, so the missing
    // directory is the one reason left to fail.
    t.script("myedit", "printf started > \"$HOME/started\"");
    t.box.env["EDITOR"] = "myedit";
    r = t.drive({"edit", "4096", "-", (t.temp / "missing").string()});
    EXPECT_EQ(r.out,
              "Error: Cannot create temporary file: No such file or directory\nresult=1 []\n");
    // The temporary file is created before the editor starts, so a failure there must leave no
    // trace of the editor.
    EXPECT_FALSE(fs::exists(t.box.home / "started"));
}

struct editor_command_case {
    const char* name;
    std::string editor;  // @BIN@ stands for the sandbox's bin directory
    std::string args;    // what the editor was given before the file
};

// EDITOR is a command as other tools take it: its first word is looked up without a shell,
// and the file is handed over as "$1", never parsed. Old faults: the whole value went to
// `which` through the shell, so arguments or a blank made it "not installed", and
// `which true;touch X` ran touch during the check.
TEST(EditorCommand, ArgumentsQuotesAndBlanksAreUsedAndNothingRunsDuringTheCheck) {
    const editor_command_case cases[] = {
        {"arguments", "myedit --wait -n", "--wait -n"},
        {"absolute path with a blank", "@BIN@/my edit", ""},
        {"quoted path with a blank and an argument", "'@BIN@/my edit' -w", "-w"},
        {"double-quoted name", "\"myedit\" \"two words\"", "two words"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tool_box t;
        // Prints each argument followed by a bar. The empty loop then leaves f holding the last
        // argument, which is the file to edit, however many options stand before it.
        const std::string body =
            "printf '%s|' \"$@\" > \"$HOME/args\"\nfor f; do :; done\nprintf 'text' > \"$f\"";
        t.script("myedit", body);
        t.script("my edit", body);
        // A check through the shell would run this and find nothing.
        t.script("which", "touch \"$HOME/which-ran\"; exit 1");
        std::string editor = c.editor;
        // The bin directory exists only once the sandbox is built, so its path is put in here; 5
        // is the length of "@BIN@". Values without the marker stay as they are.
        if (const auto at = editor.find("@BIN@"); at != std::string::npos)
            editor.replace(at, 5, t.box.bin.string());
        t.box.env["EDITOR"] = editor;
        const auto r = t.drive({"edit", "4096", "-", t.temp.string()});
        // The announcement repeats the variable's value as it was set, with its quotes and
        // arguments, and not the words it was split into.
        EXPECT_EQ(r.out, "Opening " + editor + " for text editing...\nresult=0 [text]\n");
        const std::string args = t.box.read_file(t.box.home / "args");
        EXPECT_TRUE(std::regex_match(args, std::regex((c.args.empty() ? "" : c.args + "|") +
                                                      ".*/otp_edit_[0-9a-f]{16}\\.tmp\\|")))
            << args;
        EXPECT_FALSE(fs::exists(t.box.home / "which-ran"));
    }
}

TEST(EditorCommand, ShellTextInTheFirstWordIsNotAnEditorAndRunsNothing) {
    tool_box t;
    t.script("vised", "printf 'from visual' > \"$1\"");
    // A working touch must be on PATH, otherwise a shell that did run the text would fail to
    // create X and the test would pass for the wrong reason.
    t.script("touch", ": > \"$1\"");
    // Split at the blank, the first word is "true;touch", and no program has that name. The search
    // therefore goes on to VISUAL.
    t.box.env["EDITOR"] = "true;touch X";
    t.box.env["VISUAL"] = "vised";
    EXPECT_EQ(t.drive({"editor"}).out, "vised\n");
    // Choosing and launching are tried separately, since a shell could come into play in either
    // step.
    const auto r = t.drive({"edit", "4096", "-", t.temp.string()});
    EXPECT_EQ(r.out, "Opening vised for text editing...\nresult=0 [from visual]\n");
    EXPECT_FALSE(fs::exists(t.box.work / "X"));
    EXPECT_FALSE(fs::exists(t.box.home / "X"));
}

// The file managers are looked up the same way: found without `which`, whatever it says.
TEST(FileManagerCommand, ManagerIsFoundWithoutAShell) {
    tool_box t;
    t.script("which", "touch \"$HOME/which-ran\"; exit 1");
    t.script("nnn", "exit 0");
    EXPECT_EQ(t.drive({"manager"}).out, "nnn\n");
    EXPECT_FALSE(fs::exists(t.box.home / "which-ran"));
}

struct ended_case {
    const char* name;
    int sig;
    // What the program still prints before it ends; line ends are "\r\n" because the terminal
    // turns each line feed into that pair.
    std::string out_after;  // printed after the editor ended
};

void PrintTo(const ended_case& c, std::ostream* os) {
    *os << c.name;
}

class TextEditorEnded : public testing::TestWithParam<ended_case> {};

// The signal goes to the whole process group, as a terminal's hangup or Ctrl-C would.
TEST_P(TextEditorEnded, TemporaryFileIsRemovedWhenASignalEndsTheProgram) {
    tool_box t;
    // exec puts sleep in the place of the shell, so the editor is one process that stays until the
    // signal comes. Its 30 seconds outlast the wait below.
    t.script("myedit", "printf '%s' \"$1\" > \"$HOME/editing\"\nexec sleep 30");
    t.box.env["EDITOR"] = "myedit";
    PtySession s(t.box, DRIVER, {"edit", "4096", "secret text", t.temp.string()});
    ASSERT_TRUE(s.expect("Opening myedit for text editing...\r\n"));
    const fs::path marker = t.box.home / "editing";
    // The shell creates the marker before printf fills it: wait for its content, not its name.
    const auto written = [&] { return fs::exists(marker) && fs::file_size(marker) > 0; };
    // Waits up to 500 times 20 ms, that is 10 seconds. A signal sent earlier could arrive before
    // the editor had the file, and the test would then prove nothing about its removal.
    for (int i = 0; i < 500 && !written(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(written());
    // Shows that the file exists before the signal and is the one the editor was given; without
    // this an empty directory at the end would mean little.
    ASSERT_EQ(t.temp_entries(), std::vector<std::string>{t.box.read_file(marker)});
    // A negative process id addresses the whole group, so the program and its editor both get the
    // signal.
    kill(-s.pid(), GetParam().sig);
    // The removal happens while the program is ending, so the directory may be looked at only
    // after this wait.
    s.wait_exit();
    EXPECT_EQ(s.unread(), GetParam().out_after);
    EXPECT_EQ(t.temp_entries(), std::vector<std::string>{});
}

// SIGTERM and SIGHUP end the program without further output. SIGINT ends just the editor: the
// program lives on, reports a cancelled edit with result 1 and removes the file on its normal way
// out.
INSTANTIATE_TEST_SUITE_P(
    Signals, TextEditorEnded,
    testing::Values(ended_case{"Term", SIGTERM, ""}, ended_case{"Hup", SIGHUP, ""},
                    ended_case{"IntEndsOnlyTheEditor", SIGINT,
                               "Editor exited with error or was cancelled\r\nresult=1 []\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct manager_case {
    const char* name;
    std::string manager;
    std::string body;
    std::string directory;  // @WORK@ stands for the working directory; "-" for none
    // Buffer size for the path, as a string; the test turns it into a number to work out where the
    // expected path is cut.
    std::string size;
    std::string chosen;  // the path handed back; empty when the launch fails
};

void PrintTo(const manager_case& c, std::ostream* os) {
    *os << c.name;
}

// fzf picks the first listed line that matches $PICK.
const std::string FAKE_FZF =
    "while IFS= read -r l; do case \"$l\" in $PICK) printf '%s\\n' \"$l\"; exit 0;; esac; done\n"
    "exit 1";
// Holds an apostrophe, blanks and both forms of command substitution. If a shell parsed this name
// instead of taking it literally, touch would run or the directory would not be found.
const std::string QUOTED_DIR = "it's $(touch pwned) `touch pwned` dir";

// The tables are built before a sandbox exists, so they carry a marker in place of its path. Text
// without "@WORK@" comes back unchanged, and just the first marker is replaced; 6 is its length.
std::string replace_work(std::string text, const fs::path& work) {
    const auto at = text.find("@WORK@");
    if (at != std::string::npos) text.replace(at, 6, work.string());
    return text;
}

class FileManager : public testing::TestWithParam<manager_case> {};

TEST_P(FileManager, HandsBackTheChosenPath) {
    const manager_case& c = GetParam();
    tool_box t;
    t.script(c.manager, c.body);
    // "-d" is a real directory whose name looks like an option, and notes.txt is a file the
    // pattern for .otp names must pass over.
    for (const char* f : {"files/a/b.otp", "-d/c.otp", "notes.txt"}) t.box.write_file(f, "x");
    t.box.write_file(t.box.work / QUOTED_DIR / "f.otp", "x");
    // A CDPATH entry holding a decoy "files" must not be entered instead of ours.
    t.box.write_file(t.box.root / "decoy/files/decoy.otp", "x");
    t.box.env["CDPATH"] = (t.box.root / "decoy").string();
    t.box.env["PICK"] = "*.otp";
    // From the working directory several .otp files are listed, in no fixed order, so this case
    // needs a pattern that fits one of them. In a shell case pattern the star also matches
    // slashes.
    if (c.name == std::string("CurrentDirectory")) t.box.env["PICK"] = "*/a/b.otp";
    auto r = t.drive({"files", c.size, replace_work(c.directory, t.box.work), t.temp.string()});
    // The expected path is cut like the real one: a size of 10 leaves its first nine characters.
    // The sandbox path varies, so the cut cannot be written into the table.
    const std::string chosen = replace_work(c.chosen, t.box.work).substr(0, std::stoul(c.size) - 1);
    EXPECT_EQ(r.out, "Opening " + c.manager + " for file selection...\nresult=" +
                         (chosen.empty() ? "1" : "0") + " [" + chosen + "]\n");
    EXPECT_EQ(t.temp_entries(), std::vector<std::string>{});
    // A substitution in the directory's name could have run either inside that directory or in the
    // one the driver started from, so both are checked.
    EXPECT_FALSE(fs::exists(t.box.work / QUOTED_DIR / "pwned"));
    EXPECT_FALSE(fs::exists(t.box.work / "pwned"));
}

// The fzf script answers on standard output, while ranger, nnn and lf are told a file to write to;
// their scripts exit with 9 if the option has another form. A chosen line under "files" comes back
// as an absolute path. Exit code 1 still counts when a path was written, but 2 or a signal
// discards it. The path ends at the first carriage return or line feed, so "/x/y\r\nmore" gives
// "/x/y", and an empty first line means no choice.
INSTANTIATE_TEST_SUITE_P(
    Table, FileManager,
    testing::Values(
        manager_case{"FzfOnFilesGivesItsAbsolutePath", "fzf", FAKE_FZF, "files", "512",
                     "@WORK@/files/a/b.otp"},
        manager_case{"CurrentDirectory", "fzf", FAKE_FZF, "-", "512", "@WORK@/files/a/b.otp"},
        manager_case{"AbsoluteDirectory", "fzf", FAKE_FZF, "@WORK@/files/", "512",
                     "@WORK@/files/a/b.otp"},
        manager_case{"TrailingSlash", "fzf", FAKE_FZF, "files/", "512", "@WORK@/files/a/b.otp"},
        manager_case{"QuotedDirectoryIsTakenLiterally", "fzf", FAKE_FZF, QUOTED_DIR, "512",
                     "@WORK@/" + QUOTED_DIR + "/f.otp"},
        manager_case{"DirectoryBeginningWithDash", "fzf", FAKE_FZF, "-d", "512", "@WORK@/-d/c.otp"},
        manager_case{"MissingDirectoryFails", "fzf", FAKE_FZF, "nowhere", "512", ""},
        manager_case{"ComposedPathIsCutToTheBuffer", "fzf", FAKE_FZF, "files", "10",
                     "@WORK@/files/a/b.otp"},
        manager_case{"Ranger", "ranger",
                     "case \"$1\" in --choosefile=*) printf '/x/by ranger\\n' > "
                     "\"${1#--choosefile=}\";; *) exit 9;; esac",
                     "files", "512", "/x/by ranger"},
        manager_case{"Nnn", "nnn", "[ \"$1\" = -p ] || exit 9; printf '/x/by nnn\\n' > \"$2\"",
                     "files", "512", "/x/by nnn"},
        manager_case{"Lf", "lf",
                     "case \"$1\" in -selection-path=*) printf '/x/by lf\\n' > "
                     "\"${1#-selection-path=}\";; *) exit 9;; esac",
                     "files", "512", "/x/by lf"},
        manager_case{"ExitCodeOneStillCounts", "fzf", "printf '/x/y\\n'; exit 1", "files", "512",
                     "/x/y"},
        manager_case{"ExitCodeTwoDiscardsTheChoice", "fzf", "printf '/x/y\\n'; exit 2", "files",
                     "512", ""},
        manager_case{"EndedBySignal", "fzf", "printf '/x/y\\n'; kill -KILL $$", "files", "512", ""},
        manager_case{"NothingWritten", "fzf", "exit 0", "files", "512", ""},
        manager_case{"EmptyLineIsNoChoice", "fzf", "printf '\\n'", "files", "512", ""},
        manager_case{"LineIsCutAtCarriageReturn", "fzf", "printf '/x/y\\r\\nmore\\n'", "files",
                     "512", "/x/y"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileManagerFailures, NoManagerOrNoTemporaryFileStopsBeforeStarting) {
    tool_box t;
    auto r = t.drive({"files", "512", "-", t.temp.string()});
    EXPECT_EQ(r.out,
              "No file manager found. Please install ranger, fzf, nnn, or lf.\nresult=1 []\n");
    // ranger comes first in the search, so it would be the one started if the missing directory
    // did not stop the launch.
    t.script("ranger", "printf started > \"$HOME/started\"");
    r = t.drive({"files", "512", "-", (t.temp / "missing").string()});
    EXPECT_EQ(r.out,
              "Error: Cannot create temporary file: No such file or directory\nresult=1 []\n");
    EXPECT_FALSE(fs::exists(t.box.home / "started"));
}

struct path_case {
    const char* name;
    const char* files;  // "dir", "file" or "none": what "files" is in the working directory
    std::string input;
    std::string size;
    // The path after any cut; the driver reports result 0 for a cut path as well.
    std::string result;
};

void PrintTo(const path_case& c, std::ostream* os) {
    *os << c.name;
}

class DefaultFilePath : public testing::TestWithParam<path_case> {};

TEST_P(DefaultFilePath, BareNamesGoToTheFilesDirectory) {
    const path_case& c = GetParam();
    Sandbox box;
    // With "none" neither branch creates anything, and the fallback to the current directory is
    // tested.
    if (c.files == std::string("dir")) fs::create_directory(box.work / "files");
    if (c.files == std::string("file")) box.write_file("files", "x");
    // Existence is not enough: a regular file called "files" must give "." just as a missing one
    // does.
    EXPECT_EQ(box.run_binary(DRIVER, {"filesdir"}).out,
              c.files == std::string("dir") ? "files\n" : ".\n");
    EXPECT_EQ(box.run_binary(DRIVER, {"path", c.input, c.size}).out,
              "result=0 [" + c.result + "]\n");
}

// A name without a slash is joined to the directory, and a path holding one is copied as it is.
// Both are cut to the size less one: with size 5, "files/a.otp" becomes "file" and "dir/abcdef"
// becomes "dir/".
INSTANTIATE_TEST_SUITE_P(
    Table, DefaultFilePath,
    testing::Values(path_case{"FilesDirectory", "dir", "a.otp", "512", "files/a.otp"},
                    path_case{"NoFilesDirectory", "none", "a.otp", "512", "./a.otp"},
                    path_case{"RegularFileNamedFiles", "file", "a.otp", "512", "./a.otp"},
                    path_case{"RelativePathUnchanged", "dir", "dir/a.otp", "512", "dir/a.otp"},
                    path_case{"AbsolutePathUnchanged", "dir", "/x/a.otp", "512", "/x/a.otp"},
                    path_case{"JoinedNameIsCut", "dir", "a.otp", "5", "file"},
                    path_case{"CopiedPathIsCut", "none", "dir/abcdef", "5", "dir/"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
