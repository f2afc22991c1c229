// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "core/run_time_error.h"
#include "platform/console.h"
#include "platform/sim/sim_host.h"

#include <gtest/gtest.h>

namespace kiln::platform {
namespace {

using sim::ScriptedKey;
using sim::SimHost;

// Half a tick puts the clock away from a tick boundary, so a wait measured in tick changes can be
// told apart from one measured in whole tick lengths.
constexpr Counts HalfTick = CountsPerTick / 2;

// The host must stay declared before the console: members are built in declaration order, and the
// console is constructed from the host, which fills both of its arguments.
struct Rig {
    explicit Rig(SimHost::Options options = {}) : host(std::move(options)), console(host, host) {}
    SimHost host;
    Console console;
};

SimHost::Options with_keys(std::vector<ScriptedKey> keys) {
    SimHost::Options options;
    options.keys = std::move(keys);
    return options;
}

TEST(ConsoleDelay, WaitsForRoundedTickChanges) {
    struct Case {
        double seconds;
        std::int64_t tick_changes;
    };
    // The expected counts fit a rate of about 18.2 ticks a second, rounded to the nearest whole
    // tick: 0.05 s is 0.91 and gives 1, 2.5 s is 45.5 and gives 46, 0.4 s is 7.28 and gives 7.
    for (const Case& c : {Case{0, 0}, Case{0.05, 1}, Case{1, 18}, Case{2.5, 46}, Case{0.4, 7}}) {
        // Start half way through a tick: the first change comes after half a tick.
        Rig rig(with_keys({{HalfTick, PcKey::character('x')}}));
        ASSERT_TRUE(rig.console.key_ready());
        ASSERT_EQ(rig.host.now(), HalfTick);
        rig.console.delay(c.seconds);
        // A wait of n changes ends exactly where tick n starts, so one change from here lasts only
        // half a tick. With no change to wait for, the clock must not move at all.
        const Counts expected = c.tick_changes == 0 ? HalfTick : tick_start(c.tick_changes);
        EXPECT_EQ(rig.host.now(), expected) << c.seconds << " s";
    }
}

TEST(ConsoleDelay, OutOfRangeIsError5) {
    for (double seconds : {-0.01, 86400.01}) {
        Rig rig;
        try {
            rig.console.delay(seconds);
            ADD_FAILURE() << seconds;
        } catch (const RunTimeError& failure) {
            EXPECT_EQ(failure.number(), 5);
        }
    }
}

// The loop can end only because polling itself moves the simulated clock on. The first poll may
// cost up to one tick, and the key must then be seen at its own moment, not later.
TEST(ConsoleKeyboard, ReadKeyNeverWaitsForAKey) {
    Rig rig(with_keys({{5 * CountsPerTick, PcKey::character('a')}}));
    EXPECT_EQ(rig.console.read_key(), "");
    EXPECT_LE(rig.host.now(), CountsPerTick);
    std::string key;
    while (key.empty()) {
        key = rig.console.read_key();
    }
    EXPECT_EQ(key, "a");
    EXPECT_EQ(rig.host.now(), 5 * CountsPerTick);
}

// The first poll comes back empty; the second finds nothing either, but sleeps to tick 50 and
// returns the key, hence a single empty poll.
TEST(ConsoleKeyboard, AnEmptyPollAfterAnEmptyPollSleepsUntilTheKeyArrives) {
    Rig rig(with_keys({{50 * CountsPerTick, PcKey::character('a')}}));
    int empty_polls = 0;
    std::string key;
    while ((key = rig.console.read_key()).empty()) {
        ++empty_polls;
    }
    EXPECT_EQ(key, "a");
    EXPECT_EQ(empty_polls, 1);
    EXPECT_EQ(rig.host.now(), 50 * CountsPerTick);
}

// Reading the tick count between polls must stop the long sleep, or ticks would be skipped. The
// tenth change brings the key, which ends the loop before a 10 is recorded.
TEST(ConsoleKeyboard, APollLoopThatWatchesTheClockSeesEveryTick) {
    Rig rig(with_keys({{10 * CountsPerTick, PcKey::character('a')}}));
    std::vector<std::int64_t> ticks_seen;
    while (!rig.console.key_ready()) {
        ticks_seen.push_back(rig.console.tick_count());
    }
    EXPECT_EQ(ticks_seen, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(rig.console.read_key(), "a");
}

TEST(ConsoleKeyboard, KeyReadyLeavesTheKeyAndExtendedKeysComeAsZeroAndScanCode) {
    Rig rig(with_keys({{10, PcKey::extended(scan::Up)}, {10, PcKey::character(27)}}));
    while (!rig.console.key_ready()) {
    }
    EXPECT_TRUE(rig.console.key_ready());
    // The length is given because the string starts with a zero byte, where a plain literal would
    // end.
    EXPECT_EQ(rig.console.read_key(), std::string("\0H", 2));
    EXPECT_EQ(rig.console.read_key(), "\x1B");
}

TEST(ConsoleKeyboard, ScriptedKeysComeInTimeOrderAndTheSameMomentInScriptOrder) {
    Rig rig(with_keys({{20, PcKey::character('b')},
                       {10, PcKey::character('a')},
                       {20, PcKey::character('c')},
                       {5, PcKey::character('0')},
                       {20, PcKey::character('d')}}));
    std::string keys;
    while (keys.size() < 5) {
        keys += rig.console.read_key();
    }
    EXPECT_EQ(keys, "0abcd");
}

// All sixteen keys arrive during the delay, while nothing reads them. The first fifteen, a to o,
// are kept and the newest, p, is lost.
TEST(ConsoleKeyboard, TypeAheadHoldsFifteenKeysAndDropsTheSixteenth) {
    std::vector<ScriptedKey> keys;
    for (char c = 'a'; c < 'a' + 16; ++c) {
        keys.push_back({100, PcKey::character(static_cast<std::uint8_t>(c))});
    }
    Rig rig(with_keys(keys));
    rig.console.delay(1);
    std::string typed;
    for (std::string key = rig.console.read_key(); !key.empty(); key = rig.console.read_key()) {
        typed += key;
    }
    EXPECT_EQ(typed, "abcdefghijklmno");
}

TEST(ConsoleRandom, SeedsWithinOneTickDrawTheSameSequence) {
    Rig rig;
    auto draws = [&] {
        rig.console.seed();
        std::vector<float> values;
        for (int i = 0; i < 4; ++i) {
            values.push_back(rig.console.random_number());
        }
        return values;
    };
    const auto first = draws();
    const auto same_tick = draws();
    // Rounds to one tick change, the smallest step that must give another seed.
    rig.console.delay(0.05);
    const auto next_tick = draws();
    EXPECT_EQ(first, same_tick);
    EXPECT_NE(first, next_tick);
}

TEST(ConsoleRandom, DrawsAreUniformInTheHalfOpenUnitInterval) {
    Rig rig;
    rig.console.seed();
    constexpr int Draws = 100000;
    std::array<int, 10> deciles{};
    for (int i = 0; i < Draws; ++i) {
        const float r = rig.console.random_number();
        ASSERT_GE(r, 0.0f);
        ASSERT_LT(r, 1.0f);
        // The check for r below 1 has to come first: 1.0 would give index 10, past the end of the
        // array. For example, 0.37 falls in decile 3.
        ++deciles[static_cast<std::size_t>(r * 10)];
    }
    for (int count : deciles) {
        // About 10000 draws are expected in a decile, with 1000 either way allowed; independent
        // uniform draws would spread by a standard deviation of only about 95.
        EXPECT_NEAR(count, Draws / 10, Draws / 100);
    }
}

TEST(ConsoleDate, IsMonthDayYear) {
    SimHost::Options options;
    // Month and day differ and have one digit, so the test shows both their order and the zero
    // padding.
    options.start_time = {2027, 3, 7, 100};
    Rig rig(options);
    EXPECT_EQ(rig.console.date(), "03-07-2027");
}

} // namespace
} // namespace kiln::platform
