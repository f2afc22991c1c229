// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "round_trip_check.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>

namespace kiln::data {
namespace {

using testing::reads_back_as_itself;

// Writes singles out in their file form and checks that reading them back gives the same value.
// Three tests choose the bit patterns and pass them to one fixture method, which counts checks and
// failures. The patterns must be finite, since the file form of an infinity or NaN raises an
// overflow error.
constexpr std::uint32_t SignBit = 0x8000'0000;
constexpr std::uint32_t MantissaValues = 1u << 23;
constexpr std::uint32_t FiniteExponentFields = 255; // 0 (zero, subnormals) to 254

class RoundTripTest : public ::testing::Test {
protected:
    void expect_reads_back(std::uint32_t bits) {
        const float value = std::bit_cast<float>(bits);
        ++checked_;
        // The count goes up only on a failure and is compared before the increment, so the first
        // ten are described and later ones are just counted.
        if (!reads_back_as_itself(value) && failures_++ < 10) {
            ADD_FAILURE() << std::hexfloat << value << " written as [" << file_form(value)
                          << "] does not read back";
        }
    }
    // Each test gets a fresh fixture, so the totals cover that test alone.
    void TearDown() override { EXPECT_EQ(failures_, 0u) << "of " << checked_ << " singles"; }

    std::uint64_t checked_ = 0;
    std::uint64_t failures_ = 0;
};

// Every binary exponent, both signs, the mantissas at each end of the binade and a spread of
// random ones: about four million singles.
TEST_F(RoundTripTest, SinglesOfEveryExponent) {
    std::mt19937 random(1234567);
    constexpr std::uint32_t RandomPerExponent = 7800;
    for (std::uint32_t exponent = 0; exponent < FiniteExponentFields; ++exponent) {
        for (const std::uint32_t sign : {0u, SignBit}) {
            const std::uint32_t base = sign | (exponent << 23);
            for (std::uint32_t edge = 0; edge < 16; ++edge) {
                expect_reads_back(base | edge);
                // Counts down from the all-ones mantissa: with exponent field 0 and edge 0 this is
                // 0x007FFFFF, the largest subnormal.
                expect_reads_back(base | (MantissaValues - 1 - edge));
            }
            for (std::uint32_t n = 0; n < RandomPerExponent; ++n) {
                expect_reads_back(base | (random() % MantissaValues));
            }
        }
    }
}

TEST_F(RoundTripTest, PowersOfTenAndTheirNeighbours) {
    for (int power = -45; power <= 38; ++power) {
        const auto nearest = static_cast<float>(std::pow(10.0L, power));
        const auto bits = std::bit_cast<std::uint32_t>(nearest);
        // Adjacent bit patterns of one sign are adjacent singles, even across a change of
        // exponent.
        for (std::uint32_t step = 0; step <= 8; ++step) {
            for (const std::uint32_t sign : {0u, SignBit}) {
                if (bits + step < 0x7F80'0000) {
                    expect_reads_back(sign | (bits + step));
                }
                // Keeps the subtraction from wrapping: 1E-45 rounds to pattern 1, so only steps 0
                // and 1 go down.
                if (bits >= step) {
                    expect_reads_back(sign | (bits - step));
                }
            }
        }
    }
}

TEST_F(RoundTripTest, RandomBitPatterns) {
    std::mt19937 random(987654321);
    for (int n = 0; n < 1'000'000; ++n) {
        const std::uint32_t bits = random();
        if (std::isfinite(std::bit_cast<float>(bits))) {
            expect_reads_back(bits);
        }
    }
}

} // namespace
} // namespace kiln::data
