// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "core/run_time_error.h"
#include "data/number_forms.h"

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

ExtendedNumber whole(std::int64_t value) {
    return ExtendedNumber::whole(value);
}

// Every item until the end of the data, stored as singles.
std::vector<float> read_all(std::string_view bytes) {
    NumberReader reader(bytes);
    std::vector<float> values;
    while (!reader.at_end_of_data()) {
        values.push_back(store_single(reader.read_item()));
    }
    return values;
}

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
    EXPECT_EQ(reader.read_item(), whole(440));
    EXPECT_EQ(reader.read_item(), whole(18));
    EXPECT_EQ(reader.position(), 8u);
    EXPECT_EQ(reader.read_item(), whole(37));
    EXPECT_EQ(reader.read_item(), whole(1));
    EXPECT_TRUE(reader.at_end_of_data());
}

TEST(NumberReader, ReadsTheTextsOfTheDataFile) {
    EXPECT_EQ(read_all(" 440 , 18"), (std::vector<float>{440, 18}));
    EXPECT_EQ(read_all("12abc"), (std::vector<float>{12}));
    // The empty line is an item of its own.
    EXPECT_EQ(read_all("\r\n5"), (std::vector<float>{0, 5}));
    EXPECT_EQ(read_all("5.000000074505806E-002")[0], 0.05f);
}

struct SeparatorCase {
    std::string bytes;
    std::vector<float> values;
};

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
                      SeparatorCase{"1.5 ,2.5\r\n", {1.5F, 2.5F}}, SeparatorCase{"  7  ", {7}}));

struct ConversionCase {
    const char* text;
    ExtendedNumber value;
};

// A value given by its parts: the mantissa and the power of two, as the x87 gives them for
// the same arithmetic (worked out there, and checked against it by the tests below).
ExtendedNumber parts(std::uint64_t mantissa, int exponent, bool negative = false) {
    return {negative, exponent, mantissa};
}

void PrintTo(const ConversionCase& c, std::ostream* out) {
    *out << '[' << c.text << ']';
}

class NumberReaderConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(NumberReaderConversion, GivesTheValue) {
    NumberReader reader(GetParam().text);
    const ExtendedNumber value = reader.read_item();
    EXPECT_EQ(value, GetParam().value)
        << std::hex << value.mantissa << " " << std::dec << value.exponent;
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberReaderConversion,
    ::testing::Values(ConversionCase{"-7.25", parts(0xE800000000000000, -61, true)},
                      ConversionCase{"+3", whole(3)}, ConversionCase{"1.5e3", whole(1500)},
                      ConversionCase{"2D2", whole(200)}, ConversionCase{"2d+2", whole(200)},
                      ConversionCase{"25E-1", parts(0xA000000000000000, -62)},
                      ConversionCase{".5", parts(0x8000000000000000, -64)},
                      ConversionCase{"1.2.3", parts(0x999999999999999A, -63)},
                      ConversionCase{"0.05", parts(0xCCCCCCCCCCCCCCCD, -68)},
                      ConversionCase{"1e5x", whole(100000)},
                      ConversionCase{"123456789012345678", whole(123456789012345678)},
                      ConversionCase{".000000000000000001", parts(0x9392EE8E921D5D07, -123)},
                      ConversionCase{"12345678901234567.8", parts(0xAF715175AD2E1F33, -10)},
                      // The limit is on the total exponent, the exponent part less the places.
                      ConversionCase{"1E306", parts(0xB6472E511C81471E, 953)},
                      ConversionCase{"1.0E307", parts(0xE3D8F9E563A198E6, 956)},
                      ConversionCase{"1E-306", parts(0xB3C4F1BA87BC8696, -1080)},
                      ConversionCase{"-0", whole(0)}));

INSTANTIATE_TEST_SUITE_P(
    TextsThatGiveZero, NumberReaderConversion,
    ::testing::Values(ConversionCase{"abc", whole(0)}, ConversionCase{"E5", whole(0)},
                      ConversionCase{".", whole(0)}, ConversionCase{"+", whole(0)},
                      ConversionCase{"-.e1", whole(0)},
                      ConversionCase{"1234567890123456789", whole(0)}, // 19 digits
                      ConversionCase{"0000000000000000001", whole(0)}, // leading zeros count
                      ConversionCase{"1.000000000000000000", whole(0)},
                      ConversionCase{".0000000000000000001", whole(0)},
                      ConversionCase{"1E", whole(0)}, ConversionCase{"1E+", whole(0)},
                      ConversionCase{"12dog", whole(0)}, ConversionCase{"1E325", whole(0)},
                      ConversionCase{"1E-325", whole(0)}, ConversionCase{"1E307", whole(0)},
                      ConversionCase{"10E-307", whole(0)},
                      ConversionCase{"1E99999999999999999999", whole(0)},
                      ConversionCase{"\t5", whole(0)}));

INSTANTIATE_TEST_SUITE_P(
    RadixForms, NumberReaderConversion,
    ::testing::Values(ConversionCase{"&H7FFF", whole(32767)}, ConversionCase{"&HFFFF", whole(-1)},
                      ConversionCase{"&H8000", whole(-32768)}, ConversionCase{"&hff", whole(255)},
                      ConversionCase{"&HfG", whole(15)}, ConversionCase{"&B101", whole(5)},
                      ConversionCase{"&B102", whole(2)}, ConversionCase{"&O17", whole(15)},
                      ConversionCase{"&q17", whole(15)}, ConversionCase{"&17", whole(15)},
                      ConversionCase{"&177777", whole(-1)}, ConversionCase{"&H10000", whole(0)},
                      ConversionCase{"&200000", whole(0)},
                      ConversionCase{"&HFFFFFFFFFFFFFFFFFFFF", whole(0)},
                      ConversionCase{"&", whole(0)}, ConversionCase{"&H", whole(0)},
                      ConversionCase{"&8", whole(0)}, ConversionCase{"-&H10", whole(0)}));

// A text given whole, as the command line gives a number: one when all of it is the number
// the item reading converts, and then with that value, 0 included where the reading gives it.
TEST(NumberText, IsANumberWhenAllOfItIsOneWithTheValueTheItemReadingGives) {
    for (const char* text : {"440", "-7.25", "+3", "1e3", "1E3", "2d+2", ".5", "25E-1", "&H1F",
                             "&hff", "&17", "0", "1E325", "99999999999999999999", "&H10000"}) {
        NumberReader reader(text);
        EXPECT_EQ(read_number_text(text), reader.read_item()) << text;
    }
    for (const char* text : {"", "abc", "12abc", "1e", "1E+", "12dog", "1.2.3", "1e5x", " 1", "1 ",
                             "1,5", "\t5", ".", "+", "&", "&H", "&HfG", "&8", "-&H10"}) {
        EXPECT_EQ(read_number_text(text), std::nullopt) << '"' << text << '"';
    }
}

TEST(NumberReader, EndsTheDataAtByte26) {
    const std::string bytes = "1,2\x1a"
                              "3,4"s;
    NumberReader reader(bytes);
    EXPECT_EQ(reader.read_item(), whole(1));
    EXPECT_EQ(reader.read_item(), whole(2));
    EXPECT_TRUE(reader.at_end_of_data());
    EXPECT_TRUE(reader.only_blank_space_left());
    EXPECT_EQ(error_number_of([&] { reader.read_item(); }), error::InputPastEnd);
    // Inside an item it ends the item.
    EXPECT_EQ(read_all("12\x1a"
                       "34"s),
              (std::vector<float>{12}));
}

TEST(NumberReader, EndOfDataBeforeAnItemIsInputPastEnd) {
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
    NumberReader trailing_space("1\r\n \t\r\n");
    trailing_space.read_item();
    EXPECT_FALSE(trailing_space.at_end_of_data());
    EXPECT_TRUE(trailing_space.only_blank_space_left());

    NumberReader more_data("1\r\n x");
    more_data.read_item();
    EXPECT_FALSE(more_data.only_blank_space_left());
}

TEST(NumberReader, CutsAnItemAfter255Characters) {
    const std::string long_item = "7" + std::string(254, 'x');
    // The 256th character starts the next item...
    EXPECT_EQ(read_all(long_item + "9,3"), (std::vector<float>{7, 9, 3}));
    // ...even when it is the comma, which then ends an empty item.
    EXPECT_EQ(read_all(long_item + ",3"), (std::vector<float>{7, 0, 3}));
    // One character fewer and the comma is the item's own separator.
    EXPECT_EQ(read_all(long_item.substr(0, 254) + ",3"), (std::vector<float>{7, 3}));
}

TEST(StoreSingle, RoundsToNearestAndReportsOverflow) {
    EXPECT_EQ(store_single(parts(0xCCCCCCCCCCCCCCCD, -67)), 0.1f);
    EXPECT_EQ(store_single(whole(16777217)), 16777216); // a tie goes to the even single
    EXPECT_EQ(store_single(whole(16777219)), 16777220);
    constexpr float Largest = std::numeric_limits<float>::max();
    // Halfway between the largest single and 2^128 is where rounding reaches infinity.
    const ExtendedNumber threshold = parts(0xFFFFFF8000000000, 64);
    const ExtendedNumber below = parts(0xFFFFFF7FFFFFFFFF, 64);
    EXPECT_EQ(store_single(below), Largest);
    EXPECT_EQ(store_single(parts(below.mantissa, below.exponent, true)), -Largest);
    EXPECT_EQ(error_number_of([&] { store_single(threshold); }), error::Overflow);
    EXPECT_EQ(error_number_of([&] { store_single(parts(threshold.mantissa, 64, true)); }),
              error::Overflow);
    EXPECT_EQ(store_single(parts(0xEF73D256A5C0F77D, -230)), 0); // too small is 0, no error
    // Below the normal range the last place stays 2^-149: halfway to it goes to even.
    EXPECT_EQ(store_single(parts(0x8000000000000000, -150 - 63)), 0);
    EXPECT_EQ(store_single(parts(0x8000000000000001, -150 - 63)), 0x1p-149f);
    EXPECT_EQ(store_single(parts(0xC000000000000000, -149 - 63)), 0x1p-148f); // 1.5 units: even
    EXPECT_EQ(store_single(parts(0xFFFFFFFFFFFFFFFF, -127 - 63)), 0x1p-126f); // up to normal
    NumberReader reader("3.402823466385289E+038,3.5E38");
    EXPECT_EQ(store_single(reader.read_item()), Largest);
    EXPECT_EQ(error_number_of([&] { store_single(reader.read_item()); }), error::Overflow);
}

// Where long double is the x87's extended precision (a 64-bit mantissa in ten little-endian
// bytes), the hardware is the judge: the same digits and powers of ten, worked by it, must give
// the same bits, and the same singles. Elsewhere, and on x86 builds whose long double is
// another format, these comparisons have no judge and are left out.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__LDBL_MANT_DIG__) &&                    \
    __LDBL_MANT_DIG__ == 64
ExtendedNumber from_x87(long double value) {
    std::array<std::uint8_t, 10> bits{};
    std::memcpy(bits.data(), &value, bits.size());
    ExtendedNumber number;
    std::memcpy(&number.mantissa, bits.data(), sizeof number.mantissa);
    const unsigned sign_and_exponent = bits[8] | (unsigned{bits[9]} << 8);
    number.negative = (sign_and_exponent & 0x8000) != 0;
    number.exponent =
        number.mantissa == 0 ? 0 : static_cast<int>(sign_and_exponent & 0x7FFF) - 16383 - 63;
    return number;
}

TEST(ExtendedPrecision, GivesTheX87sBitsForRandomItems) {
    std::mt19937_64 random(20261222);
    for (int trial = 0; trial < 200'000; ++trial) {
        const std::uint64_t digits = 1 + random() % 999'999'999'999'999'999ULL;
        const int exponent = static_cast<int>(random() % 613) - 306;
        const std::string text = std::to_string(digits) + "E" + std::to_string(exponent);
        // 10^|exponent| correctly rounded, as the reading takes it; then one multiplication or
        // one division by it.
        const long double power =
            std::strtold(("1E" + std::to_string(std::abs(exponent))).c_str(), nullptr);
        const auto value = static_cast<long double>(digits);
        const long double expected = exponent >= 0 ? value * power : value / power;
        NumberReader reader(text);
        const ExtendedNumber read = reader.read_item();
        ASSERT_EQ(read, from_x87(expected)) << text;
        float single = 0;
        const auto native = static_cast<float>(expected);
        if (std::isinf(native)) {
            ASSERT_EQ(error_number_of([&] { store_single(read); }), error::Overflow) << text;
        } else {
            ASSERT_NO_THROW(single = store_single(read)) << text;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(single), std::bit_cast<std::uint32_t>(native))
                << text;
        }
    }
}

TEST(ExtendedPrecision, StoresAsTheX87StoresNearEveryRoundingEdge) {
    std::mt19937_64 random(7);
    for (int trial = 0; trial < 500'000; ++trial) {
        // Mantissas whose low 40 bits sit at, next to and around the half of a single's last
        // place, over the whole range of singles and past it.
        std::uint64_t mantissa = random() | (std::uint64_t{1} << 63);
        switch (trial % 4) {
        case 0:
            mantissa = (mantissa & ~((std::uint64_t{1} << 40) - 1)) | (std::uint64_t{1} << 39);
            break;
        case 1:
            mantissa &= ~((std::uint64_t{1} << 40) - 1);
            break;
        default:
            break;
        }
        const int exponent = static_cast<int>(random() % 300) - 150 - 63 - 30;
        const ExtendedNumber number{trial % 3 == 0, exponent, mantissa};
        const long double value =
            std::ldexp(static_cast<long double>(mantissa), exponent) * (number.negative ? -1 : 1);
        ASSERT_EQ(from_x87(value), number);
        const auto native = static_cast<float>(value);
        if (std::isinf(native)) {
            ASSERT_EQ(error_number_of([&] { store_single(number); }), error::Overflow);
        } else {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(store_single(number)),
                      std::bit_cast<std::uint32_t>(native))
                << std::hex << mantissa << std::dec << " " << exponent;
        }
    }
}
#endif

} // namespace
} // namespace kiln::data
