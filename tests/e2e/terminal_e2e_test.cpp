// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
//
// The real programs on terminals as people have them: 24 rows, no colours wanted, no cursor
// addressing; keys that come split up or all at once; and ways out that the program does not
// choose (a crash, a file-size limit, standard error closed), the terminal given back each time.
#include "tests/support/golden_screen.h"
#include "tests/support/pty_session.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <signal.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace kiln::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int Columns = 80;

class TwentyFourRows : public testing::TestWithParam<const char*> {};

TEST_P(TwentyFourRows, ARunTimeErrorIsReportedOnTheRowsThereAre) {
    SessionOptions options = options_for(GetParam());
    options.rows = 24;
    PtySession session(options);
    // A folder where the data file should be: saving cannot open it.
    fs::create_directory(fs::path(session.working_directory()) / "SOUND.DTA");
    reach_editor(session);
    EXPECT_EQ(session.screen_text().find("Kiln needs"), std::string::npos);
    session.send("2");
    EXPECT_EQ(session.wait_for_exit(), (Exit{true, 1, 0}));
    expect_terminal_given_back(session);
    const int row = run_time_error_row(session);
    ASSERT_NE(row, 0) << session.screen_text();
    EXPECT_EQ(session.cell(row, 1).attribute(), 0x07);
    EXPECT_NE(session.screen_text().find("Esc)Exit  1)Redo"), std::string::npos);
    // Below it, once the terminal is the shell's again, the file and the system's reason.
    const std::string& output = session.output();
    const std::string line = std::string(GetParam()) + ": SOUND.DTA: not a regular file\r\n";
    const auto said = output.find(line);
    ASSERT_NE(said, std::string::npos)
        << output.substr(output.size() > 400 ? output.size() - 400 : 0);
    EXPECT_EQ(said + line.size(), output.size());
}

INSTANTIATE_TEST_SUITE_P(BothEditions, TwentyFourRows, testing::Values("kiln-color", "kiln-mono"),
                         [](const auto& info) {
                             return std::string(info.param) == "kiln-mono" ? "mono" : "color";
                         });

TEST(NoColor, DrawsInTheTerminalsOwnColoursWithBoldAndReverseForContrast) {
    SessionOptions options = options_for("kiln-color");
    options.environment["NO_COLOR"] = "1";
    PtySession session(options);
    reach_editor(session);
    const GoldenScreen golden = load_golden_today("color", "editor_entry");
    // The editor's first texts are there; the rest of the frame may still be on its way.
    session.wait_until([&](const PtySession& s) {
        for (int row = 1; row <= 24; ++row) {
            for (int column = 1; column <= Columns; ++column) {
                if (!random_tone_cell(row, column) &&
                    s.cell(row, column).glyph() != golden.glyphs[row - 1][column - 1]) {
                    return false;
                }
            }
        }
        return true;
    });
    for (int row = 1; row <= 24; ++row) {
        for (int column = 1; column <= Columns; ++column) {
            const ScreenCell cell = session.cell(row, column);
            ASSERT_EQ(cell.foreground, -1) << row << "," << column;
            ASSERT_EQ(cell.background, -1) << row << "," << column;
            if (!random_tone_cell(row, column)) {
                ASSERT_EQ(cell.glyph(), golden.glyphs[row - 1][column - 1]) << row << "," << column;
            }
        }
    }
    EXPECT_TRUE(session.cell(1, 17).bold);     // the title, light magenta on blue
    EXPECT_FALSE(session.cell(1, 17).reverse); // blue is taken as the terminal's background
    EXPECT_TRUE(session.cell(24, 30).reverse); // the status bar, white on light gray
    EXPECT_FALSE(session.cell(24, 10).reverse);
    session.send("\x1b");
    EXPECT_EQ(session.wait_for_exit(), (Exit{true, 0, 0}));
    expect_terminal_given_back(session);
}

TEST(NoColor, AnEmptyValueLeavesTheColoursOn) {
    SessionOptions options = options_for("kiln-color");
    options.environment["NO_COLOR"] = "";
    PtySession session(options);
    reach_editor(session);
    expect_rows_match(session, load_golden_today("color", "editor_entry"), 1, 1, 24,
                      CompareOptions{.glyph_varies = random_tone_cell});
}

TEST(DumbTerminal, SaysTheCursorCannotMoveAndExitsWithStatusTwo) {
    SessionOptions options = options_for("kiln-color");
    options.environment["TERM"] = "dumb";
    PtySession session(options);
    EXPECT_EQ(session.wait_for_exit(), (Exit{true, 2, 0}));
    const std::string& output = session.output();
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << "the terminal was touched";
    EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
    EXPECT_NE(output.find("\"dumb\" cannot move the cursor"), std::string::npos) << output;
}

TEST(Keys, FiftyPastedKeysAllAct) {
    PtySession session(options_for("kiln-color"));
    reach_editor(session);
    const int beat = number_at(session, 8, 33);
    session.send(std::string(50, '+'));
    EXPECT_TRUE(session.wait_for_text(8, 33, " " + std::to_string(beat + 50) + " "))
        << session.row_text(8);
    // None beyond them either: the next key finds the beat where fifty left it.
    session.send("-");
    EXPECT_TRUE(session.wait_for_text(8, 33, " " + std::to_string(beat + 49) + " "))
        << session.row_text(8);
}

// A longer ESCDELAY lets a link slower still keep its arrows: Esc waits that long for the rest.
TEST(KeysRealtime, EscdelayLetsAnArrowSplitLongerThanTheDefaultStayAnArrow) {
    SessionOptions options = options_for("kiln-color");
    options.environment["ESCDELAY"] = "600";
    PtySession session(options);
    reach_editor(session);
    const int duration = number_at(session, 9, 33);
    session.send("\x1b");
    session.pump(250ms); // past the default 100 ms, well within the 600 asked for
    session.send("[A");
    EXPECT_TRUE(session.wait_for_text(9, 33, " " + std::to_string(duration + 1) + " "))
        << session.screen_text();
    session.send("\x1b");
    EXPECT_EQ(session.wait_for_exit(), (Exit{true, 0, 0}));
}

TEST(SmallTerminalRealtime, KeysTypedMeanwhileActOnlyOnceTheWindowIsLargeEnough) {
    PtySession session(options_for("kiln-color"));
    reach_editor(session);
    const int beat = number_at(session, 8, 33);
    session.resize(20, 60);
    ASSERT_TRUE(session.wait_until([](const PtySession& s) {
        return s.screen_text().find("Kiln needs a terminal") != std::string::npos;
    })) << session.screen_text();
    session.send("+2");
    const fs::path data_file = fs::path(session.working_directory()) / "SOUND.DTA";
    // While the window stays small, the keys wait: no tone is saved, whatever the time.
    session.pump(500ms);
    EXPECT_FALSE(fs::exists(data_file));
    session.resize(25, 80);
    EXPECT_TRUE(session.wait_for_text(10, 30, "File Saved")) << session.screen_text();
    EXPECT_TRUE(fs::exists(data_file));
    EXPECT_EQ(number_at(session, 8, 33), beat + 1);
}

TEST(Crash, SigsegvGivesTheTerminalBackAndEndsByTheSignal) {
    PtySession session(options_for("kiln-color"));
    reach_editor(session);
    EXPECT_TRUE(session.alternate_screen());
    session.send_signal(SIGSEGV);
    // Ended by the signal itself, as a shell shows with status 139.
    EXPECT_EQ(session.wait_for_exit(), (Exit{false, -1, SIGSEGV}));
    expect_terminal_given_back(session);
}

// Without a sound device the program runs the same, silently; the user learns why at the end.
TEST(NoSound, TheProgramRunsSilentlyAndSaysSoAtTheEnd) {
    SessionOptions options = options_for("kiln-color");
    options.environment["AUDIODEV"] = "kiln-no-such-device";
    options.environment["SDL_AUDIODRIVER"] = "kiln-no-such-driver";
    PtySession session(options);
    reach_editor(session); // the intro's tune has played, unheard
    session.send("\x1b");
    EXPECT_EQ(session.wait_for_exit(), (Exit{true, 0, 0}));
    expect_terminal_given_back(session);
    const std::string& output = session.output();
    const auto said = output.rfind("kiln-color: no sound: cannot open the sound device '");
    ASSERT_NE(said, std::string::npos)
        << output.substr(output.size() > 300 ? output.size() - 300 : 0);
    EXPECT_EQ(output.find('\n', said), output.size() - 1);
    // One line that an 80-column terminal shows without wrapping.
    EXPECT_LE(output.find_first_of("\r\n", said) - said, 79u) << output.substr(said);
}

// Ctrl-Z gives the terminal back; on continuing, the program takes it again and its keys
// still work. (The test's process group has no shell, so the kernel skips the stop itself:
// the giving back and the taking again are what is seen.)
TEST(Suspend, TheScreenComesBackAndKeysStillWork) {
    PtySession session(options_for("kiln-color"));
    reach_editor(session);
    const int beat = number_at(session, 8, 33);
    const std::size_t before = session.output().size();
    session.send_signal(SIGTSTP);
    // The normal screen given back, then the program's own taken again.
    ASSERT_TRUE(session.wait_until([before](const PtySession& seen) {
        const std::string_view after = std::string_view(seen.output()).substr(before);
        const std::size_t left = after.find("\x1b[?1049l");
        return left != std::string_view::npos &&
               after.find("\x1b[?1049h", left) != std::string_view::npos;
    })) << "the terminal was not given back and taken again";
    session.send_signal(SIGCONT);
    session.send("+");
    ASSERT_TRUE(session.wait_for_text(8, 33, " " + std::to_string(beat + 1) + " "))
        << session.screen_text();
    EXPECT_TRUE(session.alternate_screen());
    session.send("\x1b");
    EXPECT_EQ(session.wait_for_exit(), (Exit{true, 0, 0}));
}

// A broken pipe and a file grown past its limit are errors of the write that met them, not
// reasons to end: the program goes on as if nothing had happened.
TEST(IgnoredSignals, SigpipeAndSigxfszLeaveTheProgramRunning) {
    PtySession session(options_for("kiln-color"));
    reach_editor(session);
    const int beat = number_at(session, 8, 33);
    session.send_signal(SIGPIPE);
    session.send_signal(SIGXFSZ);
    session.send("+");
    EXPECT_TRUE(session.wait_for_text(8, 33, " " + std::to_string(beat + 1) + " "))
        << session.screen_text();
    session.send("\x1b");
    EXPECT_EQ(session.wait_for_exit(), (Exit{true, 0, 0}));
}

TEST(FileSizeLimit, ASaveBeyondItIsErrorSixtyOneWithTheTerminalGivenBack) {
    SessionOptions options = options_for("kiln-color");
    options.file_size_limit_bytes = 0;
    PtySession session(options);
    reach_editor(session);
    session.send("2");
    EXPECT_EQ(session.wait_for_exit(), (Exit{true, 1, 0}));
    expect_terminal_given_back(session);
    const int row = run_time_error_row(session);
    ASSERT_NE(row, 0) << session.screen_text();
    EXPECT_EQ(run_time_error_number(session, row), "61") << session.row_text(row);
    EXPECT_NE(session.output().find("kiln-color: SOUND.DTA: File too large"), std::string::npos);
}

// The Linux process state letter and the processor time used so far, in clock ticks.
struct ProcessStat {
    char state = '?';
    long cpu_ticks = 0;
};

ProcessStat process_stat(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ProcessStat stat;
    const auto after_name = text.rfind(')');
    if (after_name == std::string::npos) {
        return stat;
    }
    std::istringstream fields(text.substr(after_name + 2));
    std::string skipped;
    fields >> stat.state;
    for (int field = 4; field <= 13; ++field) {
        fields >> skipped;
    }
    long user = 0;
    long system = 0;
    fields >> user >> system;
    stat.cpu_ticks = user + system;
    return stat;
}

TEST(ClosedStandardErrorRealtime, TheProgramIdlesAndCtrlCEndsIt) {
    SessionOptions options = options_for("kiln-color");
    options.stderr_closed = true;
    PtySession session(options);
    reach_editor(session);
    // Asleep at the key poll, not spinning: a second costs it next to no processor time.
    const ProcessStat before = process_stat(session.pid());
    session.pump(1000ms);
    const ProcessStat after = process_stat(session.pid());
    EXPECT_EQ(after.state, 'S');
    EXPECT_LT(after.cpu_ticks - before.cpu_ticks, sysconf(_SC_CLK_TCK) / 10);
    session.send("\x03");
    EXPECT_EQ(session.wait_for_exit(), killed_by(SIGINT));
    expect_terminal_given_back(session);
}

} // namespace
} // namespace kiln::e2e
