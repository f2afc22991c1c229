// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The real program in a pseudo-terminal, given keys the way a slow link and Alt deliver them.
#include "tests/support/golden_screen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kiln::e2e {
namespace {

// On a slow or busy ssh link an arrow's Esc and its "[A" arrive apart; read as Esc, they
// would end the program.
TEST(SlowLinkRealtime, ArrowWhoseBytesArriveSixtyMillisecondsApartIsStillTheArrow) {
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
TEST(AltKeysRealtime, EscEscIsAltEscAndDoesNotEndTheProgram) {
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

// A lone Esc acts ESCDELAY milliseconds after it is typed, not sooner and not at a pace of the
// program's own: here Esc leaves the help page, which waits for no tone, and the main screen
// is drawn again. Measured on the wall clock, so the time the machine takes to run the
// program comes on top; the best of three tries must be within 10 ms.
TEST(EscdelayRealtime, ALoneEscLeavesTheHelpPageAfterEscdelay) {
    using Milliseconds = std::chrono::duration<double, std::milli>;
    for (const int escdelay : {0, 25, 50, 250}) {
        SessionOptions options = options_for("kiln-color");
        options.environment["ESCDELAY"] = std::to_string(escdelay);
        PtySession session(options);
        reach_editor(session);
        std::vector<double> measured;
        for (int attempt = 0; attempt < 3; ++attempt) {
            session.send("\x1bh"); // Alt-H
            ASSERT_TRUE(session.wait_for_text(7, 12, "Help ] the following"))
                << session.screen_text();
            ASSERT_EQ(session.row_text(12).find("+)Add"), std::string::npos);
            const auto sent = std::chrono::steady_clock::now();
            session.send("\x1b");
            ASSERT_TRUE(session.wait_for_text(12, 17, " +)Add  -)Del")) << session.screen_text();
            measured.push_back(Milliseconds(session.last_output_time() - sent).count());
            // Never before the delay is up (a millisecond for the clocks' rounding).
            EXPECT_GE(measured.back(), escdelay - 1) << "ESCDELAY " << escdelay;
        }
        const double best = *std::min_element(measured.begin(), measured.end());
        std::printf("ESCDELAY %d: Esc acted after %.1f, %.1f and %.1f ms\n", escdelay, measured[0],
                    measured[1], measured[2]);
        EXPECT_LE(best, escdelay + 10) << "ESCDELAY " << escdelay;
        session.send("\x1b");
        EXPECT_EQ(session.wait_for_exit(), (Exit{.exited = true, .code = 0}));
    }
}

} // namespace
} // namespace kiln::e2e
