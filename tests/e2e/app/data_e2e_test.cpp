// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The real programs saving, browsing and deleting in a temporary folder, or with --file in
// another one.
#include "tests/platform/files/sound_file_test_support.h"
#include "tests/support/golden_screen.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace kiln::e2e {
namespace {

using data::test::names_in;
using data::test::read_bytes;
using data::test::TemporaryFolder;
using data::test::write_bytes;

struct Setting {
    const char* program;
    bool file_elsewhere; // named with --file, in a folder of its own
    const char* name;
    friend void PrintTo(const Setting& c, std::ostream* out) { *out << c.name; }
};

class SaveBrowseDelete : public testing::TestWithParam<Setting> {};

TEST_P(SaveBrowseDelete, StoresTonesAsLinesAndDeletesTheOneShown) {
    const Setting& setting = GetParam();
    const TemporaryFolder elsewhere;
    SessionOptions options = options_for(setting.program);
    std::filesystem::path data_file = elsewhere / "tones.dta";
    if (setting.file_elsewhere) {
        // Named exactly: a file whose name differs only in letter case is another file.
        write_bytes(elsewhere / "TONES.DTA", "999,9\r\n");
        options.arguments = {"--file", data_file.string()};
    }
    PtySession session(options);
    if (!setting.file_elsewhere) {
        data_file = std::filesystem::path(session.working_directory()) / "SOUND.DTA";
    }
    reach_editor(session);
    const std::string first = word_at(session, 8, 33) + "," + word_at(session, 9, 33);

    session.send("2");
    ASSERT_TRUE(session.wait_for_text(10, 30, "File Saved"));
    ASSERT_TRUE(session.wait_for_text(10, 30, "          ", 5s)); // faded out
    EXPECT_EQ(read_bytes(data_file), first + "\r\n");

    session.send("+");
    session.send("2");
    ASSERT_TRUE(session.wait_for_text(10, 30, "File Saved"));
    ASSERT_TRUE(session.wait_for_text(10, 30, "          ", 5s));
    const std::string beat = word_at(session, 8, 33);
    const std::string second = beat + first.substr(first.find(','));
    EXPECT_EQ(read_bytes(data_file), first + "\r\n" + second + "\r\n");

    session.send("3");
    ASSERT_TRUE(session.wait_for_text(8, 45, "Records  2 "));
    EXPECT_TRUE(
        session.wait_for_text(10, 17, "File Statements       " + first.substr(0, first.find(','))));
    session.send("\x1b[3~"); // Del: the first record
    ASSERT_TRUE(session.wait_for_text(10, 30, "Record Deleted"));
    ASSERT_TRUE(session.wait_for_text(8, 45, "Records  1 ", 5s));
    EXPECT_EQ(read_bytes(data_file), second + "\r\n");

    session.send("\x1b");
    // Drawn once the first Esc has acted: the second cannot join it as Alt-Esc.
    ASSERT_TRUE(session.wait_for_text(8, 17, "The Sound Beat ="));
    session.send("\x1b");
    EXPECT_EQ(session.wait_for_exit(), (Exit{.exited = true, .code = 0}));

    if (setting.file_elsewhere) {
        // The working folder untouched, the other file of a like name too.
        EXPECT_EQ(names_in(session.working_directory()), std::set<std::string>{});
        EXPECT_EQ(names_in(elsewhere.path()), (std::set<std::string>{"TONES.DTA", "tones.dta"}));
        EXPECT_EQ(read_bytes(elsewhere / "TONES.DTA"), "999,9\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, SaveBrowseDelete,
                         testing::Values(Setting{"kiln-color", false, "color"},
                                         Setting{"kiln-mono", false, "mono"},
                                         Setting{"kiln-color", true, "file_elsewhere"}),
                         [](const testing::TestParamInfo<Setting>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace kiln::e2e
