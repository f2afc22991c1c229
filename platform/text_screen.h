// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kiln::platform {

// A cell's attribute in the adapter's byte layout: foreground in bits 0-3, background in
// bits 4-6, blink in bit 7.
struct Attribute {
    std::uint8_t value = 0x07;

    static constexpr Attribute make(int foreground, int background, bool blink) {
        return {static_cast<std::uint8_t>((foreground & 0x0F) | ((background & 0x07) << 4) |
                                          (blink ? 0x80 : 0))};
    }
    constexpr int foreground() const { return value & 0x0F; }
    constexpr int background() const { return (value >> 4) & 0x07; }
    constexpr bool blink() const { return (value & 0x80) != 0; }
    bool operator==(const Attribute&) const = default;
};

// One character cell: a code page 437 code and its attribute.
struct Cell {
    std::uint8_t code = ' ';
    Attribute attribute{};
    bool operator==(const Cell&) const = default;
};

// The 80 by 25 text screen with its cursor and current colours, as the program's screen
// statements change it. Rows and columns count from 1, as the program names them.
// Pure model: drawing it on a real terminal is a backend's job.
class TextScreen {
public:
    static constexpr int Rows = 25;
    static constexpr int Columns = 80;
    static constexpr int ScrollingRows = 24; // row 25 never scrolls

    TextScreen();

    // All rows blank in the current colours; cursor to row 1, column 1.
    void clear_screen();
    // Moves the cursor; an omitted value stays. Out of range: run-time error 5.
    void locate(std::optional<int> row, std::optional<int> column);
    // Foreground 0-15, or 16-31 for a blinking foreground-16; background 0-15, of which the
    // low three bits count. Out of range: run-time error 5.
    void colours(int foreground, int background);
    // Writes code page 437 text at the cursor (see the .cpp for the wrap rule).
    void print(std::string_view text);
    // Cursor to column 1 of the next row, scrolling rows 1-24 from row 24 or 25.
    void end_of_line();

    const Cell& cell(int row, int column) const { return cells_[index(row, column)]; }
    int cursor_row() const { return row_; }
    int cursor_column() const { return column_; }
    Attribute current_attribute() const { return attribute_; }
    // Every cell, row by row: what a backend copies to draw from.
    const std::array<Cell, Rows * Columns>& cells() const { return cells_; }
    // Grows by one on every change of a cell, so a backend can tell whether to draw.
    std::uint64_t generation() const { return generation_; }

private:
    static constexpr int index(int row, int column) { return (row - 1) * Columns + (column - 1); }
    void put(std::uint8_t code);
    void control(std::uint8_t code);
    void scroll_up();
    void set_cell(int row, int column, Cell cell);

    std::array<Cell, Rows * Columns> cells_{};
    int row_ = 1;
    int column_ = 1;
    Attribute attribute_{};
    std::uint64_t generation_ = 0;
};

} // namespace kiln::platform
