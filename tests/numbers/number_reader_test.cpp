/*
 * Holds the reader of number items, and the rounding of their values to a single, to exact
 * results. The tests give a NumberReader a string of bytes and call read_item in turn; the reader
 * keeps its place between calls, so how much one item takes decides what the next one yields. Text
 * that is no number reads as 0, so errors come from reading past the end and from storing too
 * large a value, and error_number_of turns them into numbers to compare. Tables cover separators
 * and conversions, and random digits compare the reader's two ways through whole numbers.
 */
#include "data/number_forms.h"
#include "core/run_time_error.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kiln::data {
namespace {

using namespace std::string_literals;

// The 80 bits of an extended value; the rest of a long double's storage is padding.
std::array<std::uint8_t, 10> extended_bits(long double value) {
    std::array<std::uint8_t, 10> bits{};
    // The copy below reads ten bytes of the value, so a platform with a shorter long double must
    // fail to build here.
    static_assert(sizeof(long double) >= bits.size());
    std::memcpy(bits.data(), &value, bits.size());
    return bits;
}

// Every item until the end of the data.
std::vector<long double> read_all(std::string_view bytes) {
    // The end is tested before each read, so a separator after the last item adds no 0: "1.5
    // ,2.5\r\n" gives two values.
    NumberReader reader(bytes);
    std::vector<long double> values;
    while (!reader.at_end_of_data()) {
        values.push_back(reader.read_item());
    }
    return values;
}

// Returns 0 when the action throws nothing. An exception of another type passes through and fails
// the test.
int error_number_of(const auto& action) {
    try {
        action();
    } catch (const RunTimeError& failure) {
        return failure.number();
    }
    return 0;
}

TEST(NumberReader, ReadsARecordAndStopsAtTheNextLine) {
    const std::string bytes = "440,18\r\n37,1\r\n";
    NumberReader reader(bytes);
    EXPECT_EQ(reader.read_item(), 440);
    EXPECT_EQ(reader.read_item(), 18);
    // "440," is four bytes and "18\r\n" four more: the CR LF is taken along with the 18, not left
    // for the next read.
    EXPECT_EQ(reader.position(), 8u);
    EXPECT_EQ(reader.read_item(), 37);
    EXPECT_EQ(reader.read_item(), 1);
    EXPECT_TRUE(reader.at_end_of_data());
}

TEST(NumberReader, ReadsTheTextsOfTheDataFile) {
    EXPECT_EQ(read_all(" 440 , 18"), (std::vector<long double>{440, 18}));
    // The conversion stops at the a, but the item runs on to its separator, so "abc" does not
    // become a second item.
    EXPECT_EQ(read_all("12abc"), (std::vector<long double>{12}));
    // The empty line is an item of its own.
    EXPECT_EQ(read_all("\r\n5"), (std::vector<long double>{0, 5}));
    // The text is the single nearest 0.05 written to 16 digits. Rounding must lead back to that
    // single, although the extended value read is not exactly equal to it.
    EXPECT_EQ(store_single(read_all("5.000000074505806E-002")[0]), 0.05f);
}

// An expected 0 marks an empty item, which shows that a separator left a byte behind for the next
// read.
struct SeparatorCase {
    std::string bytes;
    std::vector<long double> values;
};

// GoogleTest finds this by the argument's type, so it must stay in the type's namespace. It makes
// control characters visible in failure messages.
void PrintTo(const SeparatorCase& c, std::ostream* out) {
    for (const char byte : c.bytes) {
        *out << (byte == '\r'   ? "<CR>"
                 : byte == '\n' ? "<LF>"
                 : byte == '\t' ? "<TAB>"
                                : std::string(1, byte));
    }
}

class NumberReaderSeparators : public ::testing::TestWithParam<SeparatorCase> {};

TEST_P(NumberReaderSeparators, TakeOnlyTheirOwnBytes) {
    EXPECT_EQ(read_all(GetParam().bytes), GetParam().values);
}

// In "1 , , 2" the blank and the first comma together end the 1; the next blank is skipped, the
// second comma ends an empty item, giving 0, and 2 follows.
INSTANTIATE_TEST_SUITE_P(
    Combinations, NumberReaderSeparators,
    ::testing::Values(SeparatorCase{"1\r\n2", {1, 2}}, SeparatorCase{"1\r\n\n\n2", {1, 2}},
                      SeparatorCase{"1\r\r2", {1, 0, 2}},     // a CR takes no second CR
                      SeparatorCase{"1\r\n\r\n2", {1, 0, 2}}, // a blank line between records
                      SeparatorCase{"1\n\r2", {1, 2}}, SeparatorCase{"1\n\n\n2", {1, 2}},
                      SeparatorCase{"1\n\r\n\n2", {1, 2}},  // LF, one CR, then all further LFs
                      SeparatorCase{"1\n\r\r2", {1, 0, 2}}, // only one CR after an LF
                      SeparatorCase{"1 \t ,2", {1, 2}}, SeparatorCase{"1 \t\r\n2", {1, 2}},
                      SeparatorCase{"1 2", {1, 2}}, SeparatorCase{"1,,2", {1, 0, 2}},
                      SeparatorCase{"1, ,2", {1, 0, 2}}, SeparatorCase{"1\r\n,2", {1, 0, 2}},
                      SeparatorCase{"1 , , 2", {1, 0, 2}},
                      SeparatorCase{"1\t2,3", {1, 3}}, // a tab ends no item
                      SeparatorCase{"1.5 ,2.5\r\n", {1.5L, 2.5L}}, SeparatorCase{"  7  ", {7}}));

struct ConversionCase {
    const char* text;
    long double value;
};

void PrintTo(const ConversionCase& c, std::ostream* out) {
    *out << '[' << c.text << ']';
}

class NumberReaderConversion : public ::testing::TestWithParam<ConversionCase> {};

// Comparing bits catches an error in the last place and also the sign of zero: "-0" must give
// plain 0. The message prints doubles, so two values that differ only in the last extended bits
// can look alike there.
TEST_P(NumberReaderConversion, GivesTheValue) {
    NumberReader reader(GetParam().text);
    const long double value = reader.read_item();
    EXPECT_EQ(extended_bits(value), extended_bits(GetParam().value))
        << static_cast<double>(value) << " instead of " << static_cast<double>(GetParam().value);
}

// Expected values are written as the digits taken as a whole number, then scaled by a power of
// ten, because a differently rounded literal could differ in the last bit. "1.2.3" stops at the
// second point: digits 12, one place, so 12 / 10.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberReaderConversion,
    ::testing::Values(ConversionCase{"-7.25", -7.25L}, ConversionCase{"+3", 3},
                      ConversionCase{"1.5e3", 1500}, ConversionCase{"2D2", 200},
                      ConversionCase{"2d+2", 200}, ConversionCase{"25E-1", 2.5L},
                      ConversionCase{".5", 0.5L}, ConversionCase{"1.2.3", 12.0L / 10},
                      ConversionCase{"0.05", 5.0L / 100}, ConversionCase{"1e5x", 100000},
                      ConversionCase{"123456789012345678", 123456789012345678.0L},
                      ConversionCase{".000000000000000001", 1.0L / 1e18L},
                      ConversionCase{"12345678901234567.8", 123456789012345678.0L / 10},
                      // The limit is on the total exponent, the exponent part less the places.
                      ConversionCase{"1E306", 1e306L}, ConversionCase{"1.0E307", 10 * 1e306L},
                      ConversionCase{"1E-306", 1 / 1e306L}, ConversionCase{"-0", 0}));

// Equal values can differ in outcome, since the limits look at how the text is written. "1E307"
// has total exponent 307 and gives 0, while "1.0E307" has 307 less one place, 306, and is read.
// "12dog" gives 0 because the d opens an exponent that has no digits, unlike "12abc".
INSTANTIATE_TEST_SUITE_P(
    TextsThatGiveZero, NumberReaderConversion,
    ::testing::Values(ConversionCase{"abc", 0}, ConversionCase{"E5", 0}, ConversionCase{".", 0},
                      ConversionCase{"+", 0}, ConversionCase{"-.e1", 0},
                      ConversionCase{"1234567890123456789", 0}, // 19 digits
                      ConversionCase{"0000000000000000001", 0}, // leading zeros count
                      ConversionCase{"1.000000000000000000", 0},
                      ConversionCase{".0000000000000000001", 0}, ConversionCase{"1E", 0},
                      ConversionCase{"1E+", 0}, ConversionCase{"12dog", 0},
                      ConversionCase{"1E325", 0}, ConversionCase{"1E-325", 0},
                      ConversionCase{"1E307", 0}, ConversionCase{"10E-307", 0},
                      ConversionCase{"1E99999999999999999999", 0}, ConversionCase{"\t5", 0}));

// Radix values are 16-bit two's complement: &HFFFF is 65535 - 65536 = -1, and anything wider gives
// 0. Without a letter the base is octal, so &177777 is also -1 and &8 has no valid digit. A digit
// outside the base ends the number: &B102 is binary 10, which is 2.
INSTANTIATE_TEST_SUITE_P(
    RadixForms, NumberReaderConversion,
    ::testing::Values(ConversionCase{"&H7FFF", 32767}, ConversionCase{"&HFFFF", -1},
                      ConversionCase{"&H8000", -32768}, ConversionCase{"&hff", 255},
                      ConversionCase{"&HfG", 15}, ConversionCase{"&B101", 5},
                      ConversionCase{"&B102", 2}, ConversionCase{"&O17", 15},
                      ConversionCase{"&q17", 15}, ConversionCase{"&17", 15},
                      ConversionCase{"&177777", -1}, ConversionCase{"&H10000", 0},
                      ConversionCase{"&200000", 0}, ConversionCase{"&HFFFFFFFFFFFFFFFFFFFF", 0},
                      ConversionCase{"&", 0}, ConversionCase{"&H", 0}, ConversionCase{"&8", 0},
                      ConversionCase{"-&H10", 0}));

TEST(NumberReader, EndsTheDataAtByte26) {
    // The literal is split because a hex escape takes every hex digit after it and would swallow
    // the 3.
    const std::string bytes = "1,2\x1a"
                              "3,4"s;
    NumberReader reader(bytes);
    EXPECT_EQ(reader.read_item(), 1);
    EXPECT_EQ(reader.read_item(), 2);
    EXPECT_TRUE(reader.at_end_of_data());
    EXPECT_TRUE(reader.only_blank_space_left());
    EXPECT_EQ(error_number_of([&] { reader.read_item(); }), error::InputPastEnd);
    // Inside an item it ends the item.
    EXPECT_EQ(read_all("12\x1a"
                       "34"s),
              (std::vector<long double>{12}));
}

TEST(NumberReader, EndOfDataBeforeAnItemIsInputPastEnd) {
    // Leading blanks are skipped before the end is looked for, so blanks alone raise the error
    // instead of giving 0.
    for (const std::string& bytes : {""s, "   "s, "\x1a"s, "  \x1a 5"s}) {
        NumberReader reader(bytes);
        EXPECT_EQ(error_number_of([&] { reader.read_item(); }), error::InputPastEnd);
    }
    NumberReader reader("1,2\r\n");
    reader.read_item();
    reader.read_item();
    EXPECT_EQ(error_number_of([&] { reader.read_item(); }), error::InputPastEnd);
}

TEST(NumberReader, TellsWhetherOnlyBlankSpaceIsLeft) {
    // After the 1 and its CR LF, blanks remain: that is not yet the end of the data, yet nothing
    // but blank space is left.
    NumberReader trailing_space("1\r\n \t\r\n");
    trailing_space.read_item();
    EXPECT_FALSE(trailing_space.at_end_of_data());
    EXPECT_TRUE(trailing_space.only_blank_space_left());

    NumberReader more_data("1\r\n x");
    more_data.read_item();
    EXPECT_FALSE(more_data.only_blank_space_left());
}

TEST(NumberReader, CutsAnItemAfter255Characters) {
    // One digit and 254 letters make exactly 255 characters. The conversion stops at the first x,
    // so the letters only fill up the length.
    const std::string long_item = "7" + std::string(254, 'x');
    // The 256th character starts the next item...
    EXPECT_EQ(read_all(long_item + "9,3"), (std::vector<long double>{7, 9, 3}));
    // ...even when it is the comma, which then ends an empty item.
    EXPECT_EQ(read_all(long_item + ",3"), (std::vector<long double>{7, 0, 3}));
    // One character fewer and the comma is the item's own separator.
    EXPECT_EQ(read_all(long_item.substr(0, 254) + ",3"), (std::vector<long double>{7, 3}));
}

// Short whole numbers take a quicker way through the reader than other items; a point after
// the digits sends the same number the general way, and both must agree to the bit and on
// where the next item starts.
TEST(NumberReader, ShortWholeNumbersReadAsTheGeneralConversionDoes) {
    // A fixed seed repeats the same trials on each run, so a failure can be reproduced.
    std::mt19937_64 random(20240917);
    // The tab and the x end no item; with them the final 5 belongs to the first item, and both
    // readers must stop at the end of the data.
    const std::vector<std::string> separators = {",", "\r\n", "\r\n\n", "\n", "\n\r",
                                                 " ", " , ",  "\r",     "\t", "x"};
    for (int trial = 0; trial < 20000; ++trial) {
        // Lengths run from 1 to 20 and so cross the limit of 18 digits, beyond which both ways
        // must give 0.
        std::string digits(1 + random() % 20, '0');
        for (char& digit : digits) {
            digit = static_cast<char>('0' + random() % 10);
        }
        const std::string& separator = separators[random() % separators.size()];
        const std::string plain = digits + separator + "5";
        const std::string pointed = digits + "." + separator + "5";
        NumberReader plain_reader(plain);
        NumberReader pointed_reader(pointed);
        ASSERT_EQ(extended_bits(plain_reader.read_item()),
                  extended_bits(pointed_reader.read_item()))
            << plain;
        // The added point makes the second text one byte longer before the separator, hence the 1.
        ASSERT_EQ(plain_reader.position() + 1, pointed_reader.position()) << plain;
    }
}

TEST(StoreSingle, RoundsToNearestAndReportsOverflow) {
    EXPECT_EQ(store_single(0.1L), 0.1f);
    EXPECT_EQ(store_single(16777217), 16777216); // a tie goes to the even single
    // The largest single is 2^128 - 2^104, half a step of 2^103 below the threshold that follows.
    constexpr float Largest = std::numeric_limits<float>::max();
    // Halfway between the largest single and 2^128 is where rounding reaches infinity.
    const long double overflow_threshold = 0x1p128L - 0x1p103L;
    // One extended step under the threshold must still round down. Rounding to double on the way
    // would land on the threshold itself and overflow.
    EXPECT_EQ(store_single(std::nextafter(overflow_threshold, 0.0L)), Largest);
    EXPECT_EQ(store_single(-std::nextafter(overflow_threshold, 0.0L)), -Largest);
    EXPECT_EQ(error_number_of([&] { store_single(overflow_threshold); }), error::Overflow);
    EXPECT_EQ(error_number_of([&] { store_single(-1e39L); }), error::Overflow);
    EXPECT_EQ(store_single(1e-50L), 0); // too small is 0, not an error
    // The first text lies slightly above the largest single but below the threshold, so it rounds
    // down to it. The second is well within the reader's own range and fails only when stored.
    NumberReader reader("3.402823466385289E+038,3.5E38");
    EXPECT_EQ(store_single(reader.read_item()), Largest);
    EXPECT_EQ(error_number_of([&] { store_single(reader.read_item()); }), error::Overflow);
}

} // namespace
} // namespace kiln::data
