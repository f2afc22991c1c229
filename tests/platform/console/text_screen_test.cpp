// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "core/run_time_error.h"
#include "platform/text_screen.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace kiln::platform {
namespace {

// Reads a row back from its cells, with rows and columns counted from 1. Trailing blanks are
// dropped, so an untouched row compares equal to "" and printed spaces at the end of a row cannot
// be told from empty cells. Leading blanks stay, which lets a test see the column where the text
// starts.
std::string row_text(const TextScreen& screen, int row) {
    std::string text;
    for (int column = 1; column <= TextScreen::Columns; ++column) {
        text += static_cast<char>(screen.cell(row, column).code);
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

struct CursorCase {
    // Doubles as the suffix of the generated test's name, so it must be unique in the list and
    // hold only letters, digits and underscores.
    const char* name;
    std::function<void(TextScreen&)> statements;
    // Where the cursor must be once the statements have run.
    int row;
    int column;
    std::function<void(const TextScreen&)> check;
    // Googletest finds this by argument-dependent lookup and prints the case's name in a failure
    // instead of the raw bytes of the struct.
    friend void PrintTo(const CursorCase& c, std::ostream* out) { *out << c.name; }
};

class CursorAndWrap : public testing::TestWithParam<CursorCase> {};

TEST_P(CursorAndWrap, LeavesTextAndCursorWhereTheConsoleWould) {
    TextScreen screen;
    GetParam().statements(screen);
    EXPECT_EQ(screen.cursor_row(), GetParam().row);
    EXPECT_EQ(screen.cursor_column(), GetParam().column);
    GetParam().check(screen);
}

INSTANTIATE_TEST_SUITE_P(
    TextScreen, CursorAndWrap,
    testing::Values(
        CursorCase{"text_longer_than_the_rest_of_the_row_starts_on_the_next",
                   [](TextScreen& s) {
                       // Columns 75 to 80 leave six cells for seven letters. The text is not
                       // split: all of it moves to row 4, and the cursor ends in column 8.
                       s.locate(3, 75);
                       s.print("abcdefg");
                   },
                   4, 8,
                   [](const TextScreen& s) {
                       EXPECT_EQ(row_text(s, 3), "");
                       EXPECT_EQ(row_text(s, 4), "abcdefg");
                   }},
        CursorCase{"text_that_just_fits_ends_the_line_after_column_80",
                   [](TextScreen& s) {
                       // Six letters fill columns 75 to 80 exactly, so the text stays in row 3,
                       // but the cursor already moves on to row 4, column 1.
                       s.locate(3, 75);
                       s.print("abcdef");
                   },
                   4, 1,
                   [](const TextScreen& s) {
                       EXPECT_EQ(row_text(s, 3), std::string(74, ' ') + "abcdef");
                   }},
        CursorCase{"end_of_line_from_row_24_scrolls_rows_1_to_24",
                   [](TextScreen& s) {
                       s.locate(1, 1);
                       s.print("top");
                       s.locate(24, 1);
                       s.print("bottom");
                       s.locate(25, 1);
                       s.print("status");
                       // Printing the status left the cursor in row 25, so it has to go back to
                       // row 24 first. The colours change only after all the printing, so the
                       // attribute checked below can come only from the row that the scroll adds.
                       s.locate(24, 10);
                       s.colours(14, 4);
                       s.end_of_line();
                   },
                   24, 1,
                   [](const TextScreen& s) {
                       EXPECT_EQ(row_text(s, 1), "");
                       EXPECT_EQ(row_text(s, 23), "bottom");
                       EXPECT_EQ(row_text(s, 24), "");
                       EXPECT_EQ(s.cell(24, 1).attribute, Attribute::make(14, 4, false));
                       EXPECT_EQ(row_text(s, 25), "status");
                   }},
        CursorCase{"end_of_line_from_row_25_scrolls_but_row_25_stays",
                   [](TextScreen& s) {
                       // Even from row 25 the rows above move up by one, taking "above" from row
                       // 24 to row 23, and the cursor goes to row 24 instead of staying in row 25.
                       s.locate(24, 1);
                       s.print("above");
                       s.locate(25, 1);
                       s.print("status");
                       s.end_of_line();
                   },
                   24, 1,
                   [](const TextScreen& s) {
                       EXPECT_EQ(row_text(s, 23), "above");
                       EXPECT_EQ(row_text(s, 24), "");
                       EXPECT_EQ(row_text(s, 25), "status");
                   }},
        CursorCase{"a_character_in_the_last_cell_scrolls_and_keeps_row_25",
                   [](TextScreen& s) {
                       // Filling the last cell ends the line, which puts the cursor at the start
                       // of row 24. The character stays where it was printed because row 25 takes
                       // no part in the scroll.
                       s.locate(25, 80);
                       s.print("z");
                   },
                   24, 1, [](const TextScreen& s) { EXPECT_EQ(s.cell(25, 80).code, 'z'); }},
        CursorCase{"locate_keeps_an_omitted_value",
                   [](TextScreen& s) {
                       s.locate(5, 33);
                       // Only the column changes here, giving (5, 7); the next call changes only
                       // the row, giving (13, 7).
                       s.locate(std::nullopt, 7);
                       s.locate(13, std::nullopt);
                   },
                   13, 7, [](const TextScreen&) {}},
        CursorCase{"clear_screen_fills_with_the_current_colours_and_homes",
                   [](TextScreen& s) {
                       s.locate(9, 9);
                       s.print("x");
                       s.colours(13, 1);
                       s.clear_screen();
                   },
                   1, 1,
                   [](const TextScreen& s) {
                       EXPECT_EQ(s.cell(9, 9), (Cell{' ', Attribute::make(13, 1, false)}));
                       // Clearing reaches row 25 too, unlike a scroll, and gives each blank the
                       // colours set just before.
                       EXPECT_EQ(s.cell(25, 80), (Cell{' ', Attribute::make(13, 1, false)}));
                   }}),
    [](const testing::TestParamInfo<CursorCase>& info) { return info.param.name; });

// Foregrounds run to 31, where 16 and up mean blink plus the colour less 16: 31 shows as blinking
// 15. Backgrounds are accepted up to 15 but keep only their low three bits, so 9 shows as 1, 15 as
// 7 and 8 as 0.
TEST(TextScreen, ColoursTakeBlinkAndTheLowBitsOfTheBackground) {
    struct Case {
        int foreground, background;
        Attribute shown;
    };
    for (const Case& c :
         {Case{7, 0, Attribute::make(7, 0, false)}, Case{15, 9, Attribute::make(15, 1, false)},
          Case{0, 15, Attribute::make(0, 7, false)}, Case{16, 0, Attribute::make(0, 0, true)},
          Case{31, 8, Attribute::make(15, 0, true)}}) {
        TextScreen screen;
        screen.colours(c.foreground, c.background);
        screen.print("x");
        EXPECT_EQ(screen.cell(1, 1).attribute, c.shown) << c.foreground << " on " << c.background;
    }
}

// The cases lie just outside the accepted ranges: rows 1 to 25, columns 1 to 80, foregrounds 0 to
// 31 and backgrounds 0 to 15. The other argument is valid each time, so a call that stored it
// before checking its partner would be caught: locate(1, 81) must not leave the cursor in row 1.
TEST(TextScreen, OutOfRangeArgumentsAreError5AndChangeNothing) {
    const std::function<void(TextScreen&)> failing[] = {
        [](TextScreen& s) { s.locate(0, 1); },   [](TextScreen& s) { s.locate(26, 1); },
        [](TextScreen& s) { s.locate(1, 0); },   [](TextScreen& s) { s.locate(1, 81); },
        [](TextScreen& s) { s.colours(32, 0); }, [](TextScreen& s) { s.colours(0, 16); },
        [](TextScreen& s) { s.colours(-1, 0); },
    };
    for (const auto& statement : failing) {
        TextScreen screen;
        // A position and colours unlike those of a new screen, so that a reset to the defaults
        // would show up as a change too.
        screen.locate(2, 3);
        screen.colours(14, 1);
        try {
            statement(screen);
            // This records the failure without leaving the test, so the state is still checked
            // below and the remaining statements still run.
            ADD_FAILURE() << "no run-time error";
        } catch (const RunTimeError& failure) {
            EXPECT_EQ(failure.number(), 5);
        }
        EXPECT_EQ(screen.cursor_row(), 2);
        EXPECT_EQ(screen.cursor_column(), 3);
        EXPECT_EQ(screen.current_attribute(), Attribute::make(14, 1, false));
    }
}

} // namespace
} // namespace kiln::platform
