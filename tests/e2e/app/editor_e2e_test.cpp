// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The real programs in a pseudo-terminal, on the main path: intro, editor, help, and out.
#include "tests/support/golden_screen.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <tuple>

namespace kiln::e2e {
namespace {

struct Edition {
    std::string program;
    std::string goldens;
    int highlighted; // attribute of the value a command just changed
    friend void PrintTo(const Edition& edition, std::ostream* out) { *out << edition.program; }
};

// Both editions, in the PC's 25 rows and in the 80x24 most terminals open with.
class MainPath : public testing::TestWithParam<std::tuple<Edition, int>> {};

TEST_P(MainPath, IntroEditorHelpAndBackAsTheSimulationDrawsThem) {
    const auto& [edition, rows] = GetParam();
    SessionOptions options = options_for(edition.program);
    options.rows = rows;
    PtySession session(options);
    ASSERT_TRUE(session.wait_for_text(24, 26, "Press SPACE BAR to Begin"));
    EXPECT_TRUE(session.wait_for_text(23, 38, "Tam-Vor Tone-Kiln", 0ms));

    session.send(" ");
    ASSERT_TRUE(session.wait_for_text(9, 17, "The Duration   ="));
    // Apart from the random tone, everything is as the golden run drew it.
    CompareOptions random_tone;
    random_tone.glyph_varies = random_tone_cell;
    expect_screen(session, load_golden_today(edition.goldens, "editor_entry"), random_tone);
    const int beat = number_at(session, 8, 33);
    const int duration = number_at(session, 9, 33);
    EXPECT_GE(beat, 38);
    EXPECT_LE(beat, 100);
    EXPECT_GE(duration, 1);
    EXPECT_LE(duration, 3);

    session.send("+");
    ASSERT_TRUE(session.wait_for_text(8, 33, " " + std::to_string(beat + 1) + " "));
    EXPECT_EQ(session.cell(8, 34).attribute(), edition.highlighted);
    session.send("\x1b[A");
    ASSERT_TRUE(session.wait_for_text(9, 33, " " + std::to_string(duration + 1) + " "));
    EXPECT_EQ(session.cell(9, 34).attribute(), edition.highlighted);

    session.send("\x1bh"); // Alt-H
    ASSERT_TRUE(session.wait_for_text(7, 12, "Help ] the following"));
    expect_screen(session, load_golden_today(edition.goldens, "help_page_1"));
    session.send("\x1b[B");
    ASSERT_TRUE(session.wait_for_text(7, 12, "Help ] The following"));
    expect_screen(session, load_golden_today(edition.goldens, "help_page_2"));

    session.send("\x1b");
    // Drawn once the first Esc has acted: the second cannot join it as Alt-Esc.
    ASSERT_TRUE(session.wait_for_text(8, 17, "The Sound Beat ="));
    session.send("\x1b");
    EXPECT_EQ(session.wait_for_exit(), (Exit{.exited = true, .code = 0}));
    // The last screen stays on the terminal's normal screen, and the terminal is restored.
    EXPECT_FALSE(session.alternate_screen());
    EXPECT_TRUE(session.cursor_visible());
    EXPECT_TRUE(session.pen_is_reset());
    const std::string all = session.screen_text();
    EXPECT_NE(all.find("The Sound Beat ="), std::string::npos) << all;
}

INSTANTIATE_TEST_SUITE_P(Editions, MainPath,
                         testing::Combine(testing::Values(Edition{"kiln-color", "color", 0x1E},
                                                          Edition{"kiln-mono", "mono", 0x0F}),
                                          testing::Values(25, 24)),
                         [](const testing::TestParamInfo<std::tuple<Edition, int>>& info) {
                             return std::get<0>(info.param).goldens + "_" +
                                    std::to_string(std::get<1>(info.param)) + "rows";
                         });

} // namespace
} // namespace kiln::e2e
