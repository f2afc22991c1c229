// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The real programs saving, browsing and deleting in a temporary folder.
#include "tests/e2e/golden_screen.h"
#include "tests/sound_file/sound_file_test_support.h"

#include <gtest/gtest.h>
#include <string>

namespace kiln::e2e {
namespace {

using data::test::read_bytes;

class SaveBrowseDelete : public testing::TestWithParam<std::string> {};

TEST_P(SaveBrowseDelete, StoresTonesAsLinesAndDeletesTheOneShown) {
    PtySession session(options_for(GetParam()));
    const std::string data_file = session.working_directory() + "/SOUND.DTA";
    reach_editor(session);
    // The expected record is read off the screen, so the test holds whatever tone the editor
    // starts with: 440 on row 8 and 5 on row 9 give "440,5".
    const std::string first = word_at(session, 8, 33) + "," + word_at(session, 9, 33);

    session.send("2");
    ASSERT_TRUE(session.wait_for_text(10, 30, "File Saved"));
    // Ten blanks cover "File Saved" exactly. Without this wait, the check after the second save
    // could match the message left by the first.
    ASSERT_TRUE(session.wait_for_text(10, 30, "          ", 5s)); // faded out
    EXPECT_EQ(read_bytes(data_file), first + "\r\n");

    session.send("+");
    session.send("2");
    ASSERT_TRUE(session.wait_for_text(10, 30, "File Saved"));
    ASSERT_TRUE(session.wait_for_text(10, 30, "          ", 5s));
    const std::string beat = word_at(session, 8, 33);
    // Only the beat is read again, and the rest is kept from the comma on: "440,5" with a beat of
    // 441 becomes "441,5".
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

    // The first Esc only goes back to the editor, as its label on row 8 shows; the second ends the
    // program.
    session.send("\x1b");
    ASSERT_TRUE(session.wait_for_text(8, 17, "The Sound Beat ="));
    session.pump(100ms);
    session.send("\x1b");
    EXPECT_EQ(session.wait_for_exit(), (Exit{.exited = true, .code = 0}));
}

INSTANTIATE_TEST_SUITE_P(Editions, SaveBrowseDelete, testing::Values("kiln-color", "kiln-mono"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the hyphenated program name cannot serve.
                             return info.param == "kiln-color" ? "color" : "mono";
                         });

} // namespace
} // namespace kiln::e2e
