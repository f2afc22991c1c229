// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// The bytes that give the data file's text its shape, each named once: the number reading,
// the record reading, the writing of record lines and the tests all take them from here.

#include <cstddef>
#include <string_view>

namespace kiln::data {

// Ctrl-Z: where it stands, the data ends; it and whatever follows it are never read.
inline constexpr char EndOfDataByte = 26;
// Between the beat and the duration of a record line.
inline constexpr char RecordSeparator = ',';
// What the program writes at the end of every record line.
inline constexpr std::string_view LineEnd = "\r\n";
// Longest item a reading collects; the rest of a longer one is the next item.
inline constexpr std::size_t LongestItem = 255;

constexpr bool is_digit(char byte) {
    return byte >= '0' && byte <= '9';
}

// What ends a number's text: a comma, a blank, CR or LF (and the end of the data).
constexpr bool ends_item(char byte) {
    return byte == RecordSeparator || byte == ' ' || byte == '\r' || byte == '\n';
}

// Skipped after an item that ended at a blank, CR or LF, before its separator.
constexpr bool is_blank_or_tab(char byte) {
    return byte == ' ' || byte == '\t';
}

constexpr bool is_line_end(char byte) {
    return byte == '\r' || byte == '\n';
}

// Blanks, tabs and line ends: after the last record they are the end of the data, as editors
// like to leave an empty line there.
constexpr bool is_blank_space(char byte) {
    return is_blank_or_tab(byte) || is_line_end(byte);
}

} // namespace kiln::data
