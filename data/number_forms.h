#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiln::data {

// The text forms of the program's numbers. Every number it shows or stores is a single; the
// digits are made from the single's exact binary value widened to extended precision, with
// 16 significant digits, so whole numbers below 10^16 keep all their digits.

// The form a plain print of a number gives: a sign position ("-" or a blank), the digits,
// one trailing blank. A value that is not finite is run-time error 6.
std::string screen_form(float value);

// The "##" field: the value rounded half away from zero to a whole number, right-justified
// in two columns, or "%" and the screen form (without its sign blank) when it needs more.
std::string two_column_form(float value);

// The form written to the data file: the screen form without its sign blank and its
// trailing blank.
std::string file_form(float value);

// Reads number items from the bytes of a whole file, as the program's input statement reads
// a sequential file: items end at a comma, a blank, CR or LF; the end of the data is the
// physical end or a byte 26.
class NumberReader {
public:
    explicit NumberReader(std::string_view bytes);
    // The same, where the caller has found the end of the data (the first byte 26, or the
    // end of the bytes) already: looking for it again costs a pass over all the bytes.
    NumberReader(std::string_view bytes, std::size_t end_of_data)
        : bytes_(bytes), end_(end_of_data) {}

    // The next unread byte is a byte 26, or no byte remains.
    bool at_end_of_data() const { return position_ >= end_; }
    // Only blanks, tabs, CR and LF stand between here and the end of the data.
    bool only_blank_space_left() const;
    // Reads and converts the next item. The end of the data before an item is run-time
    // error 62.
    long double read_item() {
        // Most items of a data file are short whole numbers ending at a comma or a CR LF;
        // these are read here, inline, and give the value the full conversion would give.
        constexpr std::size_t QuickDigits = 9; // below 2^32, far below the item length limit
        const char* const data = bytes_.data();
        const std::size_t start = position_;
        const std::size_t quick_end = end_ - start < QuickDigits ? end_ : start + QuickDigits;
        std::uint32_t value = 0;
        std::size_t index = start;
        for (; index < quick_end && static_cast<unsigned char>(data[index] - '0') < 10; ++index) {
            value = value * 10 + static_cast<std::uint32_t>(data[index] - '0');
        }
        if (index > start && index < end_) {
            if (data[index] == ',') {
                position_ = index + 1;
                return value;
            }
            if (data[index] == '\r' && end_ - index >= 2 && data[index + 1] == '\n' &&
                (end_ - index == 2 || data[index + 2] != '\n')) {
                position_ = index + 2;
                return value;
            }
        }
        return read_item_in_full();
    }
    // Bytes consumed so far.
    std::size_t position() const { return position_; }
    // Where the data ends: the first byte 26, or the end of the bytes.
    std::size_t end_of_data() const { return end_; }
    // Goes on from `position`, where a caller that read some items by other means stopped
    // (never past the end of the data, which the quick path above relies on).
    void skip_to(std::size_t position) { position_ = position < end_ ? position : end_; }

private:
    long double read_item_in_full();
    // Takes the separator after an item that ended at the blank, CR or LF at `position`.
    void skip_separator(std::size_t position);

    std::string_view bytes_;
    std::size_t end_; // the end of the data: the first byte 26, or the physical end
    std::size_t position_ = 0;
};

// Raises run-time error 6 for store_single, which is inline because the data file reads
// millions of items.
[[noreturn]] void throw_single_overflow();

// Stores a value read by NumberReader as a single, rounded to nearest. A value too large for
// a single (one that rounds to infinity) is run-time error 6.
inline float store_single(long double value) {
    const auto single = static_cast<float>(value);
    if (std::isinf(single)) [[unlikely]] {
        throw_single_overflow();
    }
    return single;
}

} // namespace kiln::data
