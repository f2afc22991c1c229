// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The built kiln-color and kiln-mono in a pseudo-terminal: what they draw, read back through
// libvterm, against the golden screens of the simulated runs; and every way out of the
// program giving the terminal back with the last screen still readable.
#include "tests/support/golden_screen.h"
#include "tests/support/pty_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kiln::e2e {
namespace {

constexpr int Rows = 25;
constexpr int Columns = 80;

constexpr bool BlanksShowOnlyBackground = true;

// The editor's main screen differs from its golden run only in the random tone.
CompareOptions editor_entry_options(bool blanks_show_only_background = false) {
    CompareOptions options;
    options.glyph_varies = random_tone_cell;
    options.blanks_compare_background_only = blanks_show_only_background;
    return options;
}

struct Edition {
    const char* program;
    const char* folder;
    friend void PrintTo(const Edition& edition, std::ostream* out) { *out << edition.program; }
};

class EditionTest : public testing::TestWithParam<Edition> {};

TEST_P(EditionTest, MainScreenIsDrawnCellByCellAsTheGoldenScreen) {
    PtySession session(options_for(GetParam().program));
    reach_editor(session);
    expect_rows_match(session, load_golden_today(GetParam().folder, "editor_entry"), 1, 1, Rows,
                      editor_entry_options());
    // The random tone: beat 38 to 100, duration 1 to 3.
    const int beat = number_at(session, 8, 33);
    const int duration = number_at(session, 9, 33);
    EXPECT_GE(beat, 38);
    EXPECT_LE(beat, 100);
    EXPECT_GE(duration, 1);
    EXPECT_LE(duration, 3);
    session.send("\x1b");
    EXPECT_EQ(session.wait_for_exit(), (Exit{true, 0, 0}));
}

TEST_P(EditionTest, EscEndsWithStatusZeroAndLeavesTheLastScreenAbovethePrompt) {
    PtySession session(options_for(GetParam().program));
    reach_editor(session);
    session.send("\x1b");
    EXPECT_EQ(session.wait_for_exit(), (Exit{true, 0, 0}));
    expect_terminal_given_back(session);
    // All 25 rows were written out on the normal screen and a new line begun under them, so
    // the first row scrolled off the top and the prompt's line is the last.
    const GoldenScreen golden = load_golden_today(GetParam().folder, "editor_entry");
    expect_rows_match(session, golden, 2, 1, Rows - 1, editor_entry_options());
    ASSERT_FALSE(session.scrollback().empty());
    EXPECT_EQ(decode_utf8(session.scrollback().back()), golden.glyphs[0]);
    EXPECT_EQ(session.row_text(Rows), std::string(Columns, ' '));
}

INSTANTIATE_TEST_SUITE_P(BothEditions, EditionTest,
                         testing::Values(Edition{"kiln-color", "color"},
                                         Edition{"kiln-mono", "mono"}),
                         [](const auto& info) { return std::string(info.param.folder); });

TEST(EightColourTerminal, BrightColoursAreDrawnBoldAndTheScreenStillMatches) {
    SessionOptions options = options_for("kiln-color");
    options.environment["TERM"] = "xterm"; // 8 colours, 64 pairs
    options.bold_is_bright = true;
    PtySession session(options);
    reach_editor(session);
    expect_rows_match(session, load_golden_today("color", "editor_entry"), 1, 1, Rows,
                      editor_entry_options(BlanksShowOnlyBackground));
    EXPECT_TRUE(session.cell(1, 17).bold); // the title, 13 on 1
    EXPECT_FALSE(session.cell(24, 1).blink);
}

TEST(DirectColourTerminal, ShowsTheExactCgaColoursWithoutTouchingThePalette) {
    SessionOptions options = options_for("kiln-color");
    options.environment["COLORTERM"] = "truecolor";
    PtySession session(options);
    reach_editor(session);
    expect_rows_match(session, load_golden_today("color", "editor_entry"), 1, 1, Rows,
                      editor_entry_options());
    for (const auto& [row, column] : {std::pair{1, 1}, {6, 10}, {8, 11}, {16, 11}, {24, 27}}) {
        EXPECT_TRUE(session.cell(row, column).colours_exact) << row << "," << column;
    }
    session.send("\x1b");
    EXPECT_EQ(session.wait_for_exit(), (Exit{true, 0, 0}));
    // No palette entry was set, and none was reset: a theme the user set stays.
    EXPECT_TRUE(session.palette_is_default());
    EXPECT_EQ(session.output().find("\x1b]4;"), std::string::npos);
    EXPECT_EQ(session.output().find("\x1b]104"), std::string::npos);
    // The last screen is written with the same exact colours, by RGB value.
    EXPECT_TRUE(session.cell(23, 1).colours_exact);
    EXPECT_EQ(session.cell(23, 1).attribute(), 0x1F);
}

TEST(NonUtf8Locale, LinesUseTheTerminalsLineDrawingSetAndTheRestAscii) {
    SessionOptions options = options_for("kiln-color");
    options.environment["LANG"] = "C";
    PtySession session(options);
    reach_editor(session);
    // The terminal shows its line-drawing set as the box characters themselves.
    EXPECT_EQ(session.cell(6, 10).glyph(), U'\u250C');
    EXPECT_EQ(session.cell(6, 11).glyph(), U'\u2500');
    EXPECT_EQ(session.cell(13, 10).glyph(), U'\u251C');
    EXPECT_EQ(session.cell(24, 26).glyph(), U'\u251C'); // a double line has a single one there
    EXPECT_EQ(session.cell(12, 32).glyph(), U'|');      // the up-down arrow, in ASCII
    EXPECT_EQ(session.cell(6, 10).attribute(), 0x1F);
    session.send("\x1b");
    EXPECT_EQ(session.wait_for_exit(), (Exit{true, 0, 0}));
}

struct EndingSignal {
    const char* name;
    const char* keys; // sent on the terminal, or empty to send `signal_number` with kill
    int signal_number;
    friend void PrintTo(const EndingSignal& ending, std::ostream* out) { *out << ending.name; }
};

class EndingSignalTest : public testing::TestWithParam<EndingSignal> {};

TEST_P(EndingSignalTest, GivesTheTerminalBackAndEndsKilledByTheSignal) {
    PtySession session(options_for("kiln-color"));
    reach_editor(session);
    if (*GetParam().keys != '\0') {
        session.send(GetParam().keys);
    } else {
        session.send_signal(GetParam().signal_number);
    }
    // Killed by it, as a program without any handling would have been, so that a shell that
    // started it stops too; but only once the terminal is given back.
    EXPECT_EQ(session.wait_for_exit(), killed_by(GetParam().signal_number));
    expect_terminal_given_back(session);
    const GoldenScreen golden = load_golden_today("color", "editor_entry");
    expect_rows_match(session, golden, 24, 23, 1); // the status line, one row up
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndingSignalTest,
    testing::Values(EndingSignal{"CtrlC", "\x03", SIGINT},
                    EndingSignal{"CtrlBackslash", "\x1c", SIGQUIT},
                    EndingSignal{"Sigterm", "", SIGTERM}, EndingSignal{"Sighup", "", SIGHUP},
                    EndingSignal{"Sigusr1", "", SIGUSR1}, EndingSignal{"Sigusr2", "", SIGUSR2},
                    EndingSignal{"Sigalrm", "", SIGALRM}, EndingSignal{"Sigxcpu", "", SIGXCPU},
                    EndingSignal{"Sigvtalrm", "", SIGVTALRM}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SmallTerminal, AsksForALargerWindowAndTheProgramGoesOnUnderneath) {
    SessionOptions options = options_for("kiln-color");
    options.rows = 20;
    options.columns = 60;
    PtySession session(options);
    EXPECT_TRUE(session.wait_until([](const PtySession& s) {
        return s.screen_text().find(
                   "Kiln needs a terminal of at least 80x24; this one is 60x20.") !=
               std::string::npos;
    })) << session.screen_text();
    // The intro runs on meanwhile: after a resize it shows its screen drawn whole, and the
    // prompt once its tune has played.
    session.resize(Rows, Columns);
    EXPECT_TRUE(session.wait_for_text(24, 26, "Press SPACE BAR to Begin", 10s))
        << session.screen_text();
    EXPECT_EQ(session.screen_text().find("Kiln needs"), std::string::npos);
    session.send("\x1b");
    EXPECT_TRUE(session.wait_for_exit().exited);
}

TEST(RunTimeError, TheReportStaysReadableAfterTheProgramEnds) {
    SessionOptions options = options_for("kiln-color");
    PtySession session(options);
    // A folder where the data file should be: saving cannot open it.
    std::filesystem::create_directory(std::filesystem::path(session.working_directory()) /
                                      "SOUND.DTA");
    reach_editor(session);
    session.send("2");
    EXPECT_EQ(session.wait_for_exit(), (Exit{true, 1, 0}));
    expect_terminal_given_back(session);
    // The report, in light gray on black, is on the normal screen with the rest of the last
    // screen.
    const int report_row = run_time_error_row(session);
    ASSERT_NE(report_row, 0) << session.screen_text();
    EXPECT_EQ(session.cell(report_row, 1).attribute(), 0x07);
    EXPECT_NE(session.screen_text().find("Esc)Exit  1)Redo"), std::string::npos);
}

TEST(NotATerminal, StandardInputNotATerminalGivesStatusTwoAndOneLine) {
    SessionOptions options = options_for("kiln-color");
    options.stdin_is_terminal = false;
    PtySession session(options);
    EXPECT_EQ(session.wait_for_exit(), (Exit{true, 2, 0}));
    const std::string& output = session.output();
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << "the terminal was touched";
    EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
    EXPECT_NE(output.find("terminal"), std::string::npos) << output;
}

struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* shown;
    friend void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.name; }
};

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, AnswersWithoutTakingOverTheTerminal) {
    SessionOptions options = options_for("kiln-mono");
    options.arguments = GetParam().arguments;
    PtySession session(options);
    EXPECT_EQ(session.wait_for_exit(), (Exit{true, GetParam().status, 0}));
    EXPECT_NE(session.output().find(GetParam().shown), std::string::npos) << session.output();
    EXPECT_EQ(session.output().find('\x1b'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    testing::Values(
        CommandLineCase{"Help", {"--help"}, 0, "SOUND.DTA"},
        CommandLineCase{"Version",
                        {"--version"},
                        0,
                        "kiln-mono (Kiln) 1.1.0\r\nCopyright (C) 2026 The Kiln authors\r\n"
                        "License MIT: <https://opensource.org/licenses/MIT>\r\n"},
        CommandLineCase{"HelpAbbreviatedAndShort", {"--he"}, 0, "Report bugs to"},
        CommandLineCase{"VersionShort", {"-V"}, 0, "kiln-mono (Kiln) 1.1.0\r\n"},
        // Options come in the order given, with operands set aside for the end: --version is
        // met before the unknown option, and before the operand's complaint.
        CommandLineCase{"VersionBeforeOthers", {"--version", "--colour"}, 0, "kiln-mono (Kiln)"},
        CommandLineCase{"VersionBesideAnOperand", {"x", "--version"}, 0, "kiln-mono (Kiln)"},
        CommandLineCase{"UnknownOption",
                        {"--colour", "--help"},
                        2,
                        "kiln-mono: unrecognized option '--colour'\r\n"
                        "Try 'kiln-mono --help' for more information.\r\n"},
        CommandLineCase{"AmbiguousOption",
                        {"--f", "x"},
                        2,
                        "kiln-mono: option '--f' is ambiguous; possibilities: '--file' "
                        "'--force'\r\n"
                        "Try 'kiln-mono --help' for more information.\r\n"},
        CommandLineCase{"DoubleDashEndsTheOptions",
                        {"--", "--help"},
                        2,
                        "kiln-mono: unexpected argument '--help'\r\n"
                        "Try 'kiln-mono --help' for more information.\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Help or version text that could not be written (here: a full disk) is a failure, said on
// standard error, not a silent success.
TEST(CommandLine, AWriteErrorOnStandardOutputGivesStatusOne) {
    for (const char* option : {"--help", "--version"}) {
        const std::string command =
            "'" + kiln_binary("kiln-mono") + "' " + option + " > /dev/full 2> /dev/null";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << option;
        EXPECT_EQ(WEXITSTATUS(status), 1) << option;
    }
}

// Into a pipe nobody reads any more, the text ends the program as it ends GNU programs: by
// SIGPIPE, without a word; where SIGPIPE was ignored from the start, it is a write error.
TEST(CommandLine, AClosedPipeEndsHelpAndVersionQuietly) {
    for (const char* option : {"--help", "--version"}) {
        for (const bool sigpipe_ignored : {false, true}) {
            int pipe_ends[2];
            ASSERT_EQ(pipe(pipe_ends), 0);
            close(pipe_ends[0]); // the reader has gone before a byte is written
            int err_ends[2];
            ASSERT_EQ(pipe(err_ends), 0);
            const pid_t child = fork();
            if (child == 0) {
                signal(SIGPIPE, sigpipe_ignored ? SIG_IGN : SIG_DFL);
                dup2(pipe_ends[1], STDOUT_FILENO);
                dup2(err_ends[1], STDERR_FILENO);
                const std::string program = kiln_binary("kiln-mono");
                execl(program.c_str(), program.c_str(), option, static_cast<char*>(nullptr));
                _exit(127);
            }
            close(pipe_ends[1]);
            close(err_ends[1]);
            std::string said;
            char bytes[512];
            for (ssize_t count; (count = read(err_ends[0], bytes, sizeof bytes)) > 0;) {
                said.append(bytes, static_cast<std::size_t>(count));
            }
            close(err_ends[0]);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            if (sigpipe_ignored) {
                ASSERT_TRUE(WIFEXITED(status)) << option;
                EXPECT_EQ(WEXITSTATUS(status), 1) << option;
                EXPECT_EQ(said, "kiln-mono: write error: Broken pipe\n") << option;
            } else {
                ASSERT_TRUE(WIFSIGNALED(status)) << option;
                EXPECT_EQ(WTERMSIG(status), SIGPIPE) << option;
                EXPECT_EQ(said, "") << option;
            }
        }
    }
}

// --help fits an 80-column terminal in both editions, and gives every option a line of its own.
TEST(CommandLine, HelpFitsEightyColumnsAndDescribesEveryOption) {
    for (const std::string program : {"kiln-color", "kiln-mono"}) {
        std::FILE* pipe = ::popen(("'" + kiln_binary(program) + "' --help").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::vector<std::string> lines;
        char line[512];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            lines.emplace_back(line, std::strcspn(line, "\n"));
        }
        EXPECT_EQ(::pclose(pipe), 0) << program;
        ASSERT_GT(lines.size(), 20u) << program;
        for (const std::string& text : lines) {
            EXPECT_LE(text.size(), 80u) << program << ": " << text;
        }
        for (const std::string option :
             {"--file", "--list", "--add", "--delete", "--export", "--type", "--rate", "--force",
              "--play", "--help", "--version", "--all", "--record", "--tone", "--import", "--track",
              "--channel", "--tempo"}) {
            const bool described = std::any_of(lines.begin(), lines.end(), [&](std::string text) {
                text.erase(0, text.size() > 4 && text.starts_with("  -") && text[4] == ',' ? 6 : 2);
                return text.starts_with(option + " ");
            });
            EXPECT_TRUE(described) << program << " " << option;
        }
    }
}

// The terminal type is the user's to set: without one the program says which variable, not
// that the terminal descriptions are missing.
TEST(NotATerminal, WithoutATerminalTypeSaysTermIsNotSetOrEmpty) {
    for (const std::optional<std::string>& term :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        SessionOptions options = options_for("kiln-color");
        options.environment["TERM"] = term;
        PtySession session(options);
        EXPECT_EQ(session.wait_for_exit(), (Exit{true, 2, 0}));
        const std::string expected = std::string("kiln-color: TERM is ") +
                                     (term ? "empty" : "not set") +
                                     ", so the terminal type is not known; set it to the type "
                                     "of this terminal (such as xterm-256color)\r\n";
        EXPECT_EQ(session.output(), expected);
    }
}

} // namespace
} // namespace kiln::e2e
