// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Tones played without the screen, on the simulated platform.
#include "app/tone_commands.h"
#include "data/number_forms.h"
#include "platform/sim/sim_host.h"
#include "tests/platform/files/sound_file_test_support.h"

#include <gtest/gtest.h>
#include <vector>

namespace kiln::app {
namespace {

using platform::Console;
using platform::Counts;
using platform::ScheduledTone;

// Plays forty records on a simulated host and compares its log of tones with the expected beats,
// starts and ends. The records pass through a data file and select_tones before play_tones gets
// them, and the host's clock shows when playing returned.
TEST(Play, SoundsTheRecordsBackToBackAndReturnsWhenTheLastHasEnded) {
    // More records than the tone queue holds, so that playing waits for room on the way.
    data::test::TemporaryFolder folder;
    std::string lines;
    std::vector<std::pair<int, double>> expected;
    for (int record = 1; record <= 40; ++record) {
        const int beat = 200 + 10 * record;
        // Every third record is silent; the others last 0.5 to 3.5 ticks, such as 1.5 for record 1
        // and 0.5 for record 4.
        const double ticks = record % 3 == 0 ? 0 : 0.5 + record % 4;
        lines += std::to_string(beat) + "," + data::file_form(static_cast<float>(ticks)) + "\r\n";
        if (ticks != 0) {
            expected.emplace_back(beat, ticks);
        }
    }
    data::test::write_bytes(folder / "tones.dta", lines);
    ToneOptions options;
    options.mode = ToneOptions::Mode::Play;
    options.data_file = folder / "tones.dta";
    options.all = true;
    const ToneList tones = select_tones(options);

    platform::sim::SimHost::Options sim_options;
    // An hour of simulated time, far more than the records need.
    sim_options.run_until = 3600 * platform::TimerHz;
    platform::sim::SimHost host(sim_options);
    Console console(host, host);
    play_tones(console, tones);

    const std::vector<ScheduledTone> log = host.tone_log();
    ASSERT_EQ(log.size(), expected.size());
    Counts at = 0;
    for (std::size_t index = 0; index < log.size(); ++index) {
        EXPECT_EQ(log[index].frequency_hz, expected[index].first) << index;
        EXPECT_EQ(log[index].start, at) << index;
        // Adds whole counts tone by tone, so a gap, an overlap or accumulated rounding would show.
        at += Console::tone_length(expected[index].second);
        EXPECT_EQ(log[index].end, at) << index;
    }
    EXPECT_EQ(host.now(), at);
}

} // namespace
} // namespace kiln::app
