// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The real program in a pseudo-terminal, given keys the way a slow link and Alt deliver them.
#include "tests/e2e/golden_screen.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>

namespace kiln::e2e {
namespace {

// On a slow or busy ssh link an arrow's Esc and its "[A" arrive apart; read as Esc, they
// would end the program.
TEST(SlowLink, ArrowWhoseBytesArriveSixtyMillisecondsApartIsStillTheArrow) {
    PtySession session(options_for("kiln-color"));
    reach_editor(session);
    const int duration = number_at(session, 9, 33);

    const auto start = std::chrono::steady_clock::now();
    session.send("\x1b");
    session.pump(60ms);
    session.send("[A");
    const auto gap = std::chrono::steady_clock::now() - start;
    if (gap >= 90ms) {
        GTEST_SKIP() << "the machine was too busy to keep the gap near 60 ms";
    }
    ASSERT_TRUE(session.wait_for_text(9, 33, " " + std::to_string(duration + 1) + " "))
        << session.screen_text();

    session.send("\x1b");
    EXPECT_EQ(session.wait_for_exit(), (Exit{.exited = true, .code = 0}));
}

// ESC ESC is Alt-Esc, a key the editor ignores like Alt-X: the program goes on.
TEST(AltKeys, EscEscIsAltEscAndDoesNotEndTheProgram) {
    PtySession session(options_for("kiln-color"));
    reach_editor(session);
    const int beat = number_at(session, 8, 33);

    session.send("\x1b\x1b");
    session.pump(300ms); // well past the wait for the rest of a sequence
    session.send("+");
    ASSERT_TRUE(session.wait_for_text(8, 33, " " + std::to_string(beat + 1) + " "))
        << session.screen_text();

    session.send("\x1b");
    EXPECT_EQ(session.wait_for_exit(), (Exit{.exited = true, .code = 0}));
}

} // namespace
} // namespace kiln::e2e
