// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/text_screen.h"

#include "core/run_time_error.h"

namespace kiln::platform {

namespace {

// Keeps the screen as a grid in memory and turns printed bytes into cell writes and cursor moves.
// print() hands each byte to control() or put(), and both reach the next row through
// end_of_line(), which scrolls when the cursor is on the last scrolling row or below. After
// construction, cell writes go through set_cell(), which keeps the generation count in step with
// real changes.
constexpr std::uint8_t Bell = 7, Tab = 9, LineFeed = 10, Home = 11, FormFeed = 12,
                       CarriageReturn = 13, CursorRight = 28, CursorLeft = 29, CursorUp = 30,
                       CursorDown = 31;

constexpr bool is_control(std::uint8_t code) {
    return code == Bell || (code >= Tab && code <= CarriageReturn) ||
           (code >= CursorRight && code <= CursorDown);
}

} // namespace

TextScreen::TextScreen() {
    cells_.fill(Cell{' ', attribute_});
}

void TextScreen::clear_screen() {
    for (int row = 1; row <= Rows; ++row) {
        for (int column = 1; column <= Columns; ++column) {
            set_cell(row, column, Cell{' ', attribute_});
        }
    }
    row_ = 1;
    column_ = 1;
}

void TextScreen::locate(std::optional<int> row, std::optional<int> column) {
    // Both values are checked before either is stored, so a failed call leaves the cursor where it
    // was.
    if ((row && (*row < 1 || *row > Rows)) || (column && (*column < 1 || *column > Columns))) {
        throw RunTimeError(error::IllegalFunctionCall, FailSite::ScreenLocate);
    }
    row_ = row.value_or(row_);
    column_ = column.value_or(column_);
}

void TextScreen::colours(int foreground, int background) {
    if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
        throw RunTimeError(error::IllegalFunctionCall, FailSite::ScreenColours);
    }
    // Foreground 20 gives colour 4 with blink, and background 12 gives 4.
    attribute_ = Attribute::make(foreground & 0x0F, background & 0x07, foreground >= 16);
}

void TextScreen::print(std::string_view text) {
    // A text that does not fit in the rest of the row starts on the next one.
    const auto rest_of_row = static_cast<std::size_t>(Columns - column_ + 1);
    // The whole text is measured once, before its first byte: at column 75 six columns are left,
    // so six bytes stay on the row and seven start on the next.
    if (text.size() > rest_of_row) {
        end_of_line();
    }
    for (char c : text) {
        const auto code = static_cast<std::uint8_t>(c);
        if (is_control(code)) {
            control(code);
        } else {
            put(code);
        }
    }
}

void TextScreen::end_of_line() {
    column_ = 1;
    // Row 25 can be reached through locate(); leaving it scrolls rows 1-24 and puts the cursor
    // back on row 24.
    if (row_ >= ScrollingRows) {
        scroll_up();
        row_ = ScrollingRows;
    } else {
        ++row_;
    }
}

void TextScreen::put(std::uint8_t code) {
    set_cell(row_, column_, Cell{code, attribute_});
    // The wrap happens as soon as column 80 is filled, so column_ stays within 1-80, and a
    // character put at row 24, column 80 scrolls at once.
    if (column_ == Columns) {
        end_of_line();
    } else {
        ++column_;
    }
}

// The screen controls move the cursor the way the PC's console driver moves it. The program
// itself prints none of them.
void TextScreen::control(std::uint8_t code) {
    switch (code) {
    case Tab:
        // Writes at least one space, so a tab from a stop goes on to the next: column 1 to 9, 9 to
        // 17. From column 75 the spaces fill the row and the wrap to column 1 ends the loop.
        do {
            put(' ');
        } while (column_ != 1 && (column_ - 1) % 8 != 0);
        break;
    case LineFeed:
    case CarriageReturn:
        end_of_line();
        break;
    case Home:
        row_ = 1;
        column_ = 1;
        break;
    case FormFeed:
        clear_screen();
        break;
    case CursorRight:
        column_ = column_ < Columns ? column_ + 1 : column_;
        break;
    case CursorLeft:
        column_ = column_ > 1 ? column_ - 1 : column_;
        break;
    case CursorUp:
        row_ = row_ > 1 ? row_ - 1 : row_;
        break;
    case CursorDown:
        row_ = row_ < ScrollingRows ? row_ + 1 : row_;
        break;
    default: // the bell sounds through the console, not on the screen
        break;
    }
}

void TextScreen::scroll_up() {
    // Going from the top down, each row is copied before it is overwritten.
    for (int row = 1; row < ScrollingRows; ++row) {
        for (int column = 1; column <= Columns; ++column) {
            set_cell(row, column, cell(row + 1, column));
        }
    }
    for (int column = 1; column <= Columns; ++column) {
        set_cell(ScrollingRows, column, Cell{' ', attribute_});
    }
}

void TextScreen::set_cell(int row, int column, Cell cell) {
    Cell& target = cells_[index(row, column)];
    // Writing an equal cell leaves the generation alone, so clearing a screen already blank in the
    // current colours counts as no change.
    if (target != cell) {
        target = cell;
        ++generation_;
    }
}

} // namespace kiln::platform
