// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Checks every one of the 2^32 bit patterns of a single: a finite value must read back from
// its file form as itself, and a value that is not a number must be refused with error 6.
// With --digits, the digits of every finite value are also compared with the C library's
// correctly rounded conversion (several times slower). Runs on every core; prints progress,
// the failures and the time it took, and exits non-zero on any failure.
//
//   check_exhaustive [--digits]

#include "decimal_reference.h"
#include "core/run_time_error.h"
#include "round_trip_check.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t PatternCount = std::uint64_t{1} << 32;
constexpr std::uint64_t PatternsPerBlock = std::uint64_t{1} << 20;
constexpr std::uint64_t BlockCount = PatternCount / PatternsPerBlock;
static_assert(PatternCount % PatternsPerBlock == 0);
constexpr std::uint64_t FailuresShown = 20;

bool refuses_as_overflow(float value) {
    try {
        kiln::data::file_form(value);
    } catch (const kiln::RunTimeError& failure) {
        return failure.number() == kiln::error::Overflow;
    }
    return false;
}

bool pattern_is_right(std::uint32_t bits, bool check_digits) {
    using namespace kiln::data::testing;
    const float value = std::bit_cast<float>(bits);
    if (!std::isfinite(value)) {
        return refuses_as_overflow(value);
    }
    return reads_back_as_itself(value) &&
           (!check_digits ||
            significant_digits(kiln::data::file_form(value)) == correctly_rounded_digits(value));
}

} // namespace

int main(int argc, char** argv) {
    const bool check_digits = argc > 1 && std::strcmp(argv[1], "--digits") == 0;
    const unsigned thread_count = std::max(1u, std::thread::hardware_concurrency());
    std::printf("checking all %llu bit patterns on %u threads%s\n",
                static_cast<unsigned long long>(PatternCount), thread_count,
                check_digits ? ", digits too" : "");
    std::fflush(stdout);

    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::uint64_t> next_block{0};
    std::atomic<std::uint64_t> blocks_done{0};
    std::atomic<std::uint64_t> failures{0};
    std::mutex output;

    const auto work = [&] {
        for (std::uint64_t block = next_block++; block < BlockCount; block = next_block++) {
            for (std::uint64_t offset = 0; offset < PatternsPerBlock; ++offset) {
                const auto bits = static_cast<std::uint32_t>(block * PatternsPerBlock + offset);
                if (!pattern_is_right(bits, check_digits) && failures++ < FailuresShown) {
                    const float value = std::bit_cast<float>(bits);
                    const std::lock_guard lock(output);
                    std::printf("FAIL 0x%08x (%a): %s\n", bits, static_cast<double>(value),
                                std::isfinite(value) ? kiln::data::file_form(value).c_str()
                                                     : "not refused with error 6");
                }
            }
            const std::uint64_t done = ++blocks_done;
            if (done % (BlockCount / 16) == 0) {
                const std::lock_guard lock(output);
                const std::chrono::duration<double> elapsed =
                    std::chrono::steady_clock::now() - start;
                std::printf("%3llu%% after %.1f s\n",
                            static_cast<unsigned long long>(done * 100 / BlockCount),
                            elapsed.count());
                std::fflush(stdout);
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned n = 0; n < thread_count; ++n) {
        threads.emplace_back(work);
    }
    for (auto& thread : threads) {
        thread.join();
    }

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%llu failures; %.1f s\n", static_cast<unsigned long long>(failures.load()),
                elapsed.count());
    return failures == 0 ? 0 : 1;
}
