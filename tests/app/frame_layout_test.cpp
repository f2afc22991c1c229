// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors

// The main frame as the program's description lays it out, cell by cell, in both editions:
// title, box with its corners and divider, drop shadow and status line, and the blank cells
// around them. The table is written from that description, not from the program's output or
// its colour scheme, so that it catches what a golden screen written by the program cannot: a
// frame that was wrong when its golden file was made.
#include "scenario.h"

#include <gtest/gtest.h>
#include <string>

namespace kiln::app::scenario {
namespace {

constexpr bool Mono = KILN_EDITION_MONO != 0;

// A colour pair as the screen shows it: the adapter keeps three bits of the background, so a
// background of 9 shows as 1.
struct Shown {
    int foreground;
    int background;
};

// A block of cells: rows and columns from first to last, each holding the one code page 437
// code of `codes` or, cell by cell, its text; and the colours each edition shows them in.
struct Span {
    const char* element;
    int first_row, last_row, first_column, last_column;
    std::string codes;
    Shown colour, mono;
};

const std::string Date = "12-22-2026"; // the scripts' start date, as the status line shows it
const std::string Title = std::string(15, ' ') + "Tam - Vor  Tone Kiln" + std::string(42, ' ');
const std::string ColourLabel = " Ver 1.0 Tam-Vor  Video(Color)";
const std::string MonoLabel = " Ver 1.0 Tam-Vor  Video=(Blk\\Wht) ";

constexpr char TopLeft = '\xDA', TopRight = '\xBF', BottomLeft = '\xC0', BottomRight = '\xD9';
constexpr char Horizontal = '\xC4', Vertical = '\xB3', BranchRight = '\xC3', BranchLeft = '\xB4';
constexpr char StatusBar = '\xC7';

constexpr Shown Clear{13, 1}, ClearMono{7, 0};     // the clear and the title
constexpr Shown TopColours{15, 1}, TopMono{15, 0}; // 15 on 9: top edge and row 7's sides
constexpr Shown Box{11, 1}, BoxMono{15, 0};        // rows 8 to 15 of the box
constexpr Shown Shadow{0, 0}, ShadowMono{15, 0};   // blanks on black either way
constexpr Shown Status{15, 1}, StatusMono{15, 0};  // blanks and date
constexpr Shown Label{15, 7}, LabelMono{15, 0};    // blank, character 199, edition label

std::vector<Span> frame() {
    const std::string label = Mono ? MonoLabel : ColourLabel;
    const int label_end = 26 + static_cast<int>(label.size()); // 56 in colour, 60 in mono
    return {
        {"blank rows above the box", 2, 5, 1, 80, " ", Clear, ClearMono},
        {"title line", 1, 1, 1, 1, " ", Clear, ClearMono},
        {"title line", 1, 1, 2, 78, Title, Clear, ClearMono},
        {"title line", 1, 1, 79, 80, " ", Clear, ClearMono},
        {"left of the box", 6, 16, 1, 9, " ", Clear, ClearMono},
        {"top left corner", 6, 6, 10, 10, {TopLeft}, TopColours, TopMono},
        {"top edge", 6, 6, 11, 62, {Horizontal}, TopColours, TopMono},
        {"top right corner", 6, 6, 63, 63, {TopRight}, TopColours, TopMono},
        {"no shadow beside the top edge", 6, 6, 64, 64, " ", Clear, ClearMono},
        {"row 7 left side", 7, 7, 10, 10, {Vertical}, TopColours, TopMono},
        {"row 7 right side", 7, 7, 63, 63, {Vertical}, TopColours, TopMono},
        {"left side", 8, 12, 10, 10, {Vertical}, Box, BoxMono},
        {"right side", 8, 12, 63, 63, {Vertical}, Box, BoxMono},
        {"divider", 13, 13, 10, 10, {BranchRight}, Box, BoxMono},
        {"divider", 13, 13, 11, 62, {Horizontal}, Box, BoxMono},
        {"divider", 13, 13, 63, 63, {BranchLeft}, Box, BoxMono},
        {"row 14 left side", 14, 14, 10, 10, {Vertical}, Box, BoxMono},
        {"row 14 right side", 14, 14, 63, 63, {Vertical}, Box, BoxMono},
        {"bottom left corner", 15, 15, 10, 10, {BottomLeft}, Box, BoxMono},
        {"bottom edge", 15, 15, 11, 62, {Horizontal}, Box, BoxMono},
        {"bottom right corner", 15, 15, 63, 63, {BottomRight}, Box, BoxMono},
        {"shadow right of the box", 7, 15, 64, 64, " ", Shadow, ShadowMono},
        {"right of the box", 6, 15, 65, 80, " ", Clear, ClearMono},
        {"no shadow under the left edge", 16, 16, 10, 10, " ", Clear, ClearMono},
        {"shadow under the box", 16, 16, 11, 64, " ", Shadow, ShadowMono},
        {"right of the shadow", 16, 16, 65, 80, " ", Clear, ClearMono},
        {"blank rows under the box", 17, 23, 1, 80, " ", Clear, ClearMono},
        {"status line blanks", 24, 24, 1, 14, " ", Status, StatusMono},
        {"status line date", 24, 24, 15, 24, Date, Status, StatusMono},
        {"status line bar", 24, 24, 25, 26, std::string(" ") + StatusBar, Label, LabelMono},
        {"edition label", 24, 24, 27, label_end, label, Label, LabelMono},
        {"after the label", 24, 24, label_end + 1, 80, " ", Clear, ClearMono},
        {"bottom row", 25, 25, 1, 80, " ", Clear, ClearMono},
    };
}

// Every cell of every span; a span reports its first wrong cell only.
void expect_frame(const platform::TextScreen& screen, const std::string& screen_name) {
    for (const Span& span : frame()) {
        const Shown want = Mono ? span.mono : span.colour;
        bool reported = false;
        for (int row = span.first_row; row <= span.last_row && !reported; ++row) {
            for (int column = span.first_column; column <= span.last_column && !reported;
                 ++column) {
                const char code = span.codes.size() == 1
                                      ? span.codes[0]
                                      : span.codes.at(column - span.first_column);
                const platform::Cell& cell = screen.cell(row, column);
                const platform::Attribute shown = cell.attribute;
                if (cell.code != static_cast<std::uint8_t>(code) ||
                    shown.foreground() != want.foreground ||
                    shown.background() != want.background || shown.blink()) {
                    reported = true;
                    ADD_FAILURE() << screen_name << ", " << span.element << ": row " << row
                                  << " column " << column << " holds code " << int{cell.code}
                                  << " in " << shown.foreground() << " on " << shown.background()
                                  << (shown.blink() ? " blinking" : "") << ", wants code "
                                  << int{static_cast<std::uint8_t>(code)} << " in "
                                  << want.foreground << " on " << want.background;
                }
            }
        }
    }
}

TEST(FrameLayout, EditorHelpAndBrowserScreensStandInTheFrame) {
    TemporaryFolder folder;
    folder.write("SOUND.DTA", "440,18\r\n");
    Script script;
    script.press(Begin, Space).look(Begin + seconds(0.5));                 // the editor
    script.press(Begin + seconds(1), AltH).look(Begin + seconds(1.5));     // help page 1
    script.press(Begin + seconds(2), Down).look(Begin + seconds(2.5));     // help page 2
    script.press(Begin + seconds(3), Escape).look(Begin + seconds(3.5));   // the editor again
    script.press(Begin + seconds(4), key('3')).look(Begin + seconds(4.5)); // the browser
    script.run_until = Begin + seconds(5);
    ProgramRun run(script, folder.path());

    expect_frame(run.screen_at(Begin + seconds(0.5)), "editor");
    expect_frame(run.screen_at(Begin + seconds(1.5)), "help page 1");
    expect_frame(run.screen_at(Begin + seconds(2.5)), "help page 2");
    expect_frame(run.screen_at(Begin + seconds(3.5)), "editor after help");
    expect_frame(run.screen_at(Begin + seconds(4.5)), "browser");
    // The screens really are the ones named, not one screen seen five times.
    EXPECT_TRUE(on_main_screen(run.screen_at(Begin + seconds(3.5))));
    EXPECT_NE(row_text(run.screen_at(Begin + seconds(1.5)), 9),
              row_text(run.screen_at(Begin + seconds(2.5)), 9));
    EXPECT_EQ(word_at(run.screen_at(Begin + seconds(4.5)), 10, 17), "File");
}

} // namespace
} // namespace kiln::app::scenario
