// The built kiln-color and kiln-mono in a pseudo-terminal: what they draw, read back through
// libvterm, against the golden screens of the simulated runs; and every way out of the
// program giving the terminal back with the last screen still readable.
#include "tests/e2e/pty_session.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <signal.h>
#include <string>
#include <vector>

namespace kiln::e2e {
namespace {

constexpr int Rows = 25;
constexpr int Columns = 80;

std::u32string decode_utf8(const std::string& text) {
    std::u32string out;
    for (std::size_t index = 0; index < text.size();) {
        const auto lead = static_cast<unsigned char>(text[index]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (int extra = 1; extra < length; ++extra) {
            c = (c << 6) | (static_cast<unsigned char>(text[index + extra]) & 0x3F);
        }
        out += c;
        index += length;
    }
    return out;
}

// A golden screen of the simulated runs: 25 lines of glyphs, 25 lines of attribute bytes.
struct GoldenScreen {
    std::vector<std::u32string> glyphs;
    std::vector<std::vector<int>> attributes;
};

GoldenScreen load_golden(const std::string& edition, const std::string& name) {
    std::ifstream in(std::filesystem::path(KILN_SOURCE_DIR) / "tests/golden" / edition /
                     (name + ".screen"));
    GoldenScreen golden;
    std::string line;
    for (int row = 0; row < Rows && std::getline(in, line); ++row) {
        golden.glyphs.push_back(decode_utf8(line));
    }
    for (int row = 0; row < Rows && std::getline(in, line); ++row) {
        std::vector<int> attributes;
        for (std::size_t index = 0; index + 1 < line.size(); index += 2) {
            attributes.push_back(std::stoi(line.substr(index, 2), nullptr, 16));
        }
        golden.attributes.push_back(attributes);
    }
    return golden;
}

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[11];
    std::strftime(date, sizeof date, "%m-%d-%Y", &local);
    return date;
}

// The editor's main screen after the intro. Its date is today's in a real run, and the tone
// is random: those cells are put in from what the program shows, after checking it.
struct EditorScreen {
    GoldenScreen golden;
    std::string edition;
};

// Cells whose glyph changes from run to run: the beat and the duration after their labels.
bool varies_between_runs(int row, int column) {
    return (row == 8 || row == 9) && column >= 33 && column <= 62;
}

GoldenScreen editor_entry_today(const std::string& edition) {
    GoldenScreen golden = load_golden(edition, "editor_entry");
    const std::u32string date = decode_utf8(today());
    golden.glyphs.at(23).replace(14, 10, date); // row 24, columns 15-24
    return golden;
}

struct CompareOptions {
    // 8-colour terminals have no black-on-black pair: a blank shows only its background.
    bool blanks_compare_background_only = false;
};

// Compares `count` rows of the terminal, from `first_screen_row`, with the golden rows from
// `first_golden_row`.
void expect_rows_match(const PtySession& session, const GoldenScreen& golden, int first_golden_row,
                       int first_screen_row, int count, CompareOptions options = {}) {
    ASSERT_EQ(golden.glyphs.size(), static_cast<std::size_t>(Rows)) << "golden screen missing";
    for (int offset = 0; offset < count; ++offset) {
        const int golden_row = first_golden_row + offset;
        const int screen_row = first_screen_row + offset;
        int mismatches = 0;
        for (int column = 1; column <= Columns && mismatches < 3; ++column) {
            const ScreenCell cell = session.cell(screen_row, column);
            const char32_t want_glyph = golden.glyphs[golden_row - 1].at(column - 1);
            const int want_attribute = golden.attributes[golden_row - 1].at(column - 1);
            bool same = true;
            if (!varies_between_runs(golden_row, column) && cell.glyph() != want_glyph) {
                same = false;
            }
            if (options.blanks_compare_background_only && want_glyph == U' ') {
                same = same && cell.background == ((want_attribute >> 4) & 7);
            } else {
                same = same && cell.attribute() == want_attribute;
            }
            if (!same) {
                ++mismatches;
                ADD_FAILURE() << "row " << golden_row << " column " << column << ": shows U+"
                              << std::hex << static_cast<int>(cell.glyph()) << " attribute "
                              << cell.attribute() << ", golden U+" << static_cast<int>(want_glyph)
                              << " attribute " << want_attribute << std::dec
                              << "\nterminal row: " << session.row_text(screen_row);
            }
        }
    }
}

// The number shown on `row` from `column` on (the screen form: a blank, then the digits).
int number_at(const PtySession& session, int row, int column) {
    std::string text;
    for (int at = column; at <= Columns; ++at) {
        text += static_cast<char>(session.cell(row, at).glyph());
    }
    return std::stoi(text);
}

SessionOptions options_for(const std::string& program) {
    SessionOptions options;
    options.program = kiln_binary(program);
    return options;
}

// Waits through the intro, presses the space bar and waits for the editor's main screen.
void reach_editor(PtySession& session) {
    ASSERT_TRUE(session.wait_for_text(24, 26, "Press SPACE BAR to Begin")) << session.screen_text();
    session.send(" ");
    ASSERT_TRUE(session.wait_for_text(12, 17, " +)Add  -)Del")) << session.screen_text();
    session.pump(100ms); // the rest of the screen's first drawing
}

void expect_terminal_given_back(const PtySession& session) {
    EXPECT_FALSE(session.alternate_screen());
    EXPECT_TRUE(session.cursor_visible());
    EXPECT_TRUE(session.pen_is_reset());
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
    expect_rows_match(session, editor_entry_today(GetParam().folder), 1, 1, Rows);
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
    const GoldenScreen golden = editor_entry_today(GetParam().folder);
    expect_rows_match(session, golden, 2, 1, Rows - 1);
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
    expect_rows_match(session, editor_entry_today("color"), 1, 1, Rows,
                      {.blanks_compare_background_only = true});
    EXPECT_TRUE(session.cell(1, 17).bold); // the title, 13 on 1
    EXPECT_FALSE(session.cell(24, 1).blink);
}

TEST(DirectColourTerminal, ShowsTheExactCgaColoursAndResetsThePaletteOnExit) {
    SessionOptions options = options_for("kiln-color");
    options.environment["COLORTERM"] = "truecolor";
    PtySession session(options);
    reach_editor(session);
    expect_rows_match(session, editor_entry_today("color"), 1, 1, Rows);
    for (const auto& [row, column] : {std::pair{1, 1}, {6, 10}, {8, 11}, {16, 11}, {24, 27}}) {
        EXPECT_TRUE(session.cell(row, column).colours_exact) << row << "," << column;
    }
    EXPECT_FALSE(session.palette_is_default());
    session.send("\x1b");
    EXPECT_EQ(session.wait_for_exit(), (Exit{true, 0, 0}));
    EXPECT_TRUE(session.palette_is_default());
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
    int status;
    friend void PrintTo(const EndingSignal& ending, std::ostream* out) { *out << ending.name; }
};

class EndingSignalTest : public testing::TestWithParam<EndingSignal> {};

TEST_P(EndingSignalTest, GivesTheTerminalBackAndExitsWith128PlusTheSignal) {
    PtySession session(options_for("kiln-color"));
    reach_editor(session);
    if (*GetParam().keys != '\0') {
        session.send(GetParam().keys);
    } else {
        session.send_signal(GetParam().signal_number);
    }
    EXPECT_EQ(session.wait_for_exit(), (Exit{true, GetParam().status, 0}));
    expect_terminal_given_back(session);
    const GoldenScreen golden = editor_entry_today("color");
    expect_rows_match(session, golden, 24, 23, 1); // the status line, one row up
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest,
                         testing::Values(EndingSignal{"CtrlC", "\x03", SIGINT, 130},
                                         EndingSignal{"CtrlBackslash", "\x1c", SIGQUIT, 131},
                                         EndingSignal{"Sigterm", "", SIGTERM, 143},
                                         EndingSignal{"Sighup", "", SIGHUP, 129}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SmallTerminal, AsksForALargerWindowAndTheProgramGoesOnUnderneath) {
    SessionOptions options = options_for("kiln-color");
    options.rows = 20;
    options.columns = 60;
    PtySession session(options);
    EXPECT_TRUE(session.wait_until([](const PtySession& s) {
        return s.screen_text().find(
                   "Kiln needs a terminal of at least 80x25; this one is 60x20.") !=
               std::string::npos;
    })) << session.screen_text();
    // The intro has run on meanwhile: after a resize it shows its prompt, drawn whole.
    session.pump(2500ms);
    session.resize(Rows, Columns);
    EXPECT_TRUE(session.wait_for_text(24, 26, "Press SPACE BAR to Begin", 2s))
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
    int report_row = 0;
    for (int row = 1; row <= Rows && report_row == 0; ++row) {
        if (std::regex_search(session.row_text(row),
                              std::regex("^Error +[0-9]+ +at pgm-ctr: *[0-9]+"))) {
            report_row = row;
        }
    }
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
        CommandLineCase{"Version", {"--version"}, 0, "kiln-mono 1.0.0"},
        CommandLineCase{"UnknownOption", {"--colour"}, 2, "unexpected argument '--colour'"},
        CommandLineCase{"ExtraArgument", {"--help", "x"}, 2, "unexpected argument 'x'"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kiln::e2e
