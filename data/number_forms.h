// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "data/record_text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiln::data {

// The text forms of the program's numbers. Every number it shows or stores is a single; the
// digits describe the single's exact binary value, with 16 significant digits, so whole
// numbers below 10^16 keep all their digits.

// The form a plain print of a number gives: a sign position ("-" or a blank), the digits,
// one trailing blank. A value that is not finite is run-time error 6.
std::string screen_form(float value);

// The "##" field: the value rounded half away from zero to a whole number, right-justified
// in two columns, or "%" and the screen form (without its sign blank) when it needs more.
std::string two_column_form(float value);

// The form written to the data file: the screen form without its sign blank and its
// trailing blank.
std::string file_form(float value);
// The same, written at `out`, which has room for FileFormRoom bytes; gives where it ends. It
// makes no string, so that the many lines of a save or an import are quick to make.
inline constexpr std::size_t FileFormRoom = 32;
char* put_file_form(char* out, float value);

// A number read from the data file, before it is stored as a single. Reading is defined in
// extended precision: a 64-bit mantissa, rounded to nearest after each step, which is what
// the digits of a file written long ago were read with. It is worked in integers, so every
// processor gives the same bits.
struct ExtendedNumber {
    // In this order the number is 16 bytes, which a function returns in two registers.
    bool negative = false;
    int exponent = 0;           // the value is mantissa × 2^exponent
    std::uint64_t mantissa = 0; // 0, or with its top bit set

    static ExtendedNumber whole(std::int64_t value); // exact
    bool operator==(const ExtendedNumber&) const = default;
};

// Stores a number as a single, rounded to nearest. One too large for a single (one that rounds
// to infinity) is run-time error 6.
float store_single(const ExtendedNumber& number);

// A text read as the data file reads one item ("1e3", ".5", "&H1F"; "99999999999999999999"
// gives 0 there), or nothing when it is not all number ("12abc", "1e", " 1", "").
std::optional<ExtendedNumber> read_number_text(std::string_view text);

// Reads number items from the bytes of a whole file, as the program's input statement reads
// a sequential file: items end at a comma, a blank, CR or LF; the end of the data is the
// physical end or a byte 26.
class NumberReader {
public:
    explicit NumberReader(std::string_view bytes);

    // The next unread byte is a byte 26, or no byte remains.
    bool at_end_of_data() const { return position_ >= end_; }
    // Only blanks, tabs, CR and LF stand between here and the end of the data.
    bool only_blank_space_left() const;
    // Reads and converts the next item. The end of the data before an item is run-time
    // error 62.
    ExtendedNumber read_item();
    // Bytes consumed so far.
    std::size_t position() const { return position_; }
    // Where the data ends: the first byte 26, or the end of the bytes.
    std::size_t end_of_data() const { return end_; }
    // Whether the last item read ran into the end of the data, with no separator or length
    // limit to end it: text written right after it would lengthen it.
    bool last_item_open() const { return last_item_open_; }

private:
    std::string_view bytes_;
    std::size_t end_; // the end of the data: the first byte 26, or the physical end
    std::size_t position_ = 0;
    bool last_item_open_ = false;
};

} // namespace kiln::data
