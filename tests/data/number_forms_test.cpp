// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "data/number_forms.h"
#include "decimal_reference.h"
#include "core/run_time_error.h"

#include <bit>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace kiln::data {
namespace {

struct FormsCase {
    float value;
    const char* screen;
    const char* two_column;
    const char* file;
};

void PrintTo(const FormsCase& c, std::ostream* out) {
    *out << "value " << c.value;
}

class NumberFormsTest : public ::testing::TestWithParam<FormsCase> {};

TEST_P(NumberFormsTest, GivesTheThreeForms) {
    const FormsCase& c = GetParam();
    EXPECT_EQ(screen_form(c.value), c.screen);
    EXPECT_EQ(two_column_form(c.value), c.two_column);
    EXPECT_EQ(file_form(c.value), c.file);
}

float from_bits(std::uint32_t bits) {
    return std::bit_cast<float>(bits);
}

// The expected digits were worked out apart from this code, from each single's exact decimal
// value rounded to 16 significant digits, ties to even.
INSTANTIATE_TEST_SUITE_P(
    Values, NumberFormsTest,
    ::testing::Values(
        FormsCase{37, " 37 ", "37", "37"}, FormsCase{440, " 440 ", "%440 ", "440"},
        FormsCase{8000, " 8000 ", "%8000 ", "8000"}, FormsCase{1, " 1 ", " 1", "1"},
        FormsCase{18, " 18 ", "18", "18"}, FormsCase{32767, " 32767 ", "%32767 ", "32767"},
        FormsCase{10000000, " 10000000 ", "%10000000 ", "10000000"},
        FormsCase{2.5f, " 2.5 ", " 3", "2.5"}, FormsCase{0.5f, " .5 ", " 1", ".5"},
        FormsCase{0.05f, " 5.000000074505806E-002 ", " 0", "5.000000074505806E-002"},
        FormsCase{0.1f, " .1000000014901161 ", " 0", ".1000000014901161"},
        FormsCase{18.7f, " 18.70000076293945 ", "19", "18.70000076293945"},
        FormsCase{99.5f, " 99.5 ", "%99.5 ", "99.5"}, FormsCase{-5, "-5 ", "-5", "-5"},
        FormsCase{0, " 0 ", " 0", "0"},
        // The widening shows the single's exact value, not the 7 digits it was written with.
        FormsCase{1.1f, " 1.100000023841858 ", " 1", "1.100000023841858"},
        // Negative values: the sign takes the blank's place and counts in the two columns.
        FormsCase{-18.7f, "-18.70000076293945 ", "%-18.70000076293945 ", "-18.70000076293945"},
        FormsCase{-0.5f, "-.5 ", "-1", "-.5"}, FormsCase{-2.5f, "-2.5 ", "-3", "-2.5"},
        FormsCase{-10, "-10 ", "%-10 ", "-10"},
        FormsCase{-0.4f, "-.4000000059604645 ", "-0", "-.4000000059604645"},
        FormsCase{-0.0f, " 0 ", " 0", "0"},
        // Carrying in the two-column rounding adds a digit.
        FormsCase{9.5f, " 9.5 ", "10", "9.5"},
        // Large whole numbers keep every digit below 10^16; from there the exponent layout.
        FormsCase{123456789.0f, " 123456792 ", "%123456792 ", "123456792"},
        FormsCase{from_bits(0x5A0E1BC9), " 9999999198822400 ", "%9999999198822400 ",
                  "9999999198822400"}, // the single below 10^16
        FormsCase{1e16f, " 1.000000027256422E+016 ", "%1.000000027256422E+016 ",
                  "1.000000027256422E+016"},
        FormsCase{from_bits(0x5A0E1BCB), " 1.000000134630605E+016 ", "%1.000000134630605E+016 ",
                  "1.000000134630605E+016"},
        FormsCase{0x1p60f, " 1.152921504606847E+018 ", "%1.152921504606847E+018 ",
                  "1.152921504606847E+018"},
        FormsCase{std::numeric_limits<float>::max(), " 3.402823466385289E+038 ",
                  "%3.402823466385289E+038 ", "3.402823466385289E+038"},
        // Small values.
        FormsCase{1e-4f, " 9.999999747378752E-005 ", " 0", "9.999999747378752E-005"},
        FormsCase{1e-10f, " 1.000000013351432E-010 ", " 0", "1.000000013351432E-010"},
        FormsCase{std::numeric_limits<float>::min(), " 1.175494350822288E-038 ", " 0",
                  "1.175494350822288E-038"},
        FormsCase{from_bits(0x007FFFFF), " 1.175494210692441E-038 ", " 0",
                  "1.175494210692441E-038"}, // the largest subnormal
        FormsCase{std::numeric_limits<float>::denorm_min(), " 1.401298464324817E-045 ", " 0",
                  "1.401298464324817E-045"},
        // Values just off a half in the sixteenth digit, where scaling in extended precision
        // alone rounds twice and lands on the wrong side.
        FormsCase{0x1.001c2ap-11f, " 4.884910886175931E-004 ", " 0", "4.884910886175931E-004"},
        FormsCase{0x1.00ab82p-11f, " 4.895590827800333E-004 ", " 0", "4.895590827800333E-004"}));

TEST(NumberForms, ValuesThatAreNotNumbersAreOverflow) {
    for (const float value :
         {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
          std::numeric_limits<float>::quiet_NaN()}) {
        for (const auto form : {screen_form, two_column_form, file_form}) {
            try {
                form(value);
                ADD_FAILURE() << "no error for " << value;
            } catch (const RunTimeError& failure) {
                EXPECT_EQ(failure.number(), error::Overflow);
            }
        }
    }
}

// The digits of every binary exponent, both signs, against the C library's correctly rounded
// conversion: a fault in the scaling shows here even where the value still reads back.
TEST(NumberForms, DigitsAreTheCorrectlyRoundedOnes) {
    std::mt19937 random(31337);
    constexpr std::uint32_t MantissaValues = 1u << 23;
    int failures = 0;
    for (std::uint32_t exponent = 0; exponent < 255; ++exponent) {
        for (int n = 0; n < 2000 && failures < 10; ++n) {
            const std::uint32_t mantissa =
                n < 8 ? static_cast<std::uint32_t>(n)
                      : static_cast<std::uint32_t>(random()) % MantissaValues;
            const std::uint32_t sign = (n % 2 == 0) ? 0 : 0x8000'0000;
            const float value = from_bits(sign | (exponent << 23) | mantissa);
            const std::string text = file_form(value);
            if (!(testing::significant_digits(text) == testing::correctly_rounded_digits(value))) {
                ++failures;
                ADD_FAILURE() << std::hexfloat << value << " gives [" << text << "]";
            }
        }
    }
}

} // namespace
} // namespace kiln::data
