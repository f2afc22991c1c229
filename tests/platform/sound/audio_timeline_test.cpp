// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/sound/audio_timeline.h"

#include <gtest/gtest.h>
#include <vector>

namespace kiln::platform {
namespace {

constexpr int RateHz = 48000;
constexpr std::int64_t BlockFrames = 480;
constexpr Counts Block = BlockFrames * TimerHz / RateHz;
constexpr Counts Lead = 2 * Block; // 20 ms

// Drives a timeline the way an audio callback does, with the sound card's clock running
// `speed` times as fast as the timer clock.
struct Output {
    explicit Output(double speed, int window = AudioTimeline::DriftWindowBlocks)
        : speed(speed), timeline(RateHz, Lead, window) {}

    // Runs `blocks` blocks; false if the clock moved while an entry of `schedule` was being
    // rendered or reached by a band-limited step.
    bool run_blocks(int blocks, std::span<const ScheduledTone> schedule) {
        bool untouched = true;
        for (int i = 0; i < blocks; ++i) {
            const int moves = timeline.move_count();
            const Counts before = timeline.rendering_time();
            timeline.begin_block(now(), schedule);
            if (timeline.move_count() != moves) {
                const Counts after = timeline.rendering_time();
                for (const ScheduledTone& entry : schedule) {
                    const Counts reach = timeline.step_reach();
                    untouched = untouched && (std::max(before, after) <= entry.start - reach ||
                                              std::min(before, after) >= entry.end + reach);
                }
            }
            timeline.advance(BlockFrames);
            ++blocks_done;
        }
        return untouched;
    }
    Counts now() const {
        return static_cast<Counts>(static_cast<double>(blocks_done) * BlockFrames * TimerHz /
                                   RateHz / speed);
    }
    Counts lateness() const { return timeline.lateness(now()); }

    double speed;
    AudioTimeline timeline;
    std::int64_t blocks_done = 0;
};

TEST(AudioTimeline, TheFirstBlockStartsALeadBehindTheProgramOrAtTheFirstEntryOwed) {
    constexpr Counts Now = 10 * TimerHz;
    struct Case {
        Counts owed_from;
        Counts first_block;
    };
    for (const Case& c :
         {Case{AudioTimeline::NothingOwed, Now - Lead}, Case{Now + 100, Now - Lead}, // still ahead
          Case{Now - 3 * TimerHz, Now - 3 * TimerHz}}) { // late, however much
        AudioTimeline timeline(RateHz, Lead, 1, c.owed_from);
        EXPECT_FALSE(timeline.anchored());
        timeline.begin_block(Now, {});
        EXPECT_TRUE(timeline.anchored());
        EXPECT_EQ(timeline.rendering_time(), c.first_block);
    }
}

TEST(AudioTimeline, AFastSoundCardIsPulledBackOnlyWhereNothingSounds) {
    // 1% fast: rendering gains 0.2 ms a block on the program. A tone plays for the first two
    // seconds; the clocks may only be tied again after it.
    Output output(1.01);
    const std::vector<ScheduledTone> tone = {{1, 0, 2 * TimerHz, 440}};
    EXPECT_TRUE(output.run_blocks(200, tone));
    EXPECT_EQ(output.timeline.move_count(), 0);
    EXPECT_LT(output.lateness(), -TimerHz / 100); // over 10 ms early by now, never cut the tone

    EXPECT_TRUE(output.run_blocks(4 * AudioTimeline::DriftWindowBlocks, tone));
    EXPECT_GE(output.timeline.move_count(), 1);
    EXPECT_LE(std::abs(output.lateness()), AudioTimeline::DriftLimit);
}

// A slow card falls behind, and is moved forward in silence.
TEST(AudioTimeline, ASlowSoundCardIsMovedForwardWhereNothingSounds) {
    Output output(0.99);
    const std::vector<ScheduledTone> tone = {{1, 0, 2 * TimerHz, 440}};
    EXPECT_TRUE(output.run_blocks(200, tone));
    EXPECT_EQ(output.timeline.move_count(), 0);
    EXPECT_GT(output.lateness(), TimerHz / 100);
    EXPECT_TRUE(output.run_blocks(4 * AudioTimeline::DriftWindowBlocks, tone));
    EXPECT_GE(output.timeline.move_count(), 1);
    // Within the limit and the drift over the window the lateness is judged by.
    EXPECT_LE(output.lateness(),
              AudioTimeline::DriftLimit + AudioTimeline::DriftWindowBlocks * Block / 100 + 1);
}

// An output that was held up 300 ms catches up only in silence, up to the next entry's first
// band-limited step, and a rest is an entry too: the silence before the rest takes up 100 ms of
// the lateness, the rest is played whole and the tone follows it directly, 200 ms late; the
// silence after the tone takes up the rest.
TEST(AudioTimeline, ALateOutputSkipsOnlySilenceAndStopsShortOfTheNextEntry) {
    Output output(1.0, 1);
    output.run_blocks(1, {});
    const Counts rest_start = output.timeline.rendering_time() + TimerHz / 10;
    const Counts tone_start = rest_start + TimerHz / 5;
    const std::vector<ScheduledTone> ahead = {{1, rest_start, tone_start, 0},
                                              {2, tone_start, tone_start + TimerHz, 440}};
    output.blocks_done += 30;
    while (output.timeline.rendering_time() < tone_start) {
        ASSERT_TRUE(output.run_blocks(1, ahead));
    }
    EXPECT_NEAR(output.lateness(), TimerHz / 5, Block)
        << "late by as much as the silence could not take";
    EXPECT_TRUE(output.run_blocks(200, ahead));
    EXPECT_LE(output.lateness(), AudioTimeline::DriftLimit);
}

TEST(AudioTimeline, BurstsOfCallbacksMoveTheClockOnceSoThatNoBlockRendersAhead) {
    // Callbacks arriving four at a time, 40 ms apart, on a card that keeps time: the last of
    // each burst would render 30 ms ahead of where the first put the clock, past "now".
    AudioTimeline timeline(RateHz, Lead, AudioTimeline::DriftWindowBlocks);
    Counts most_ahead_after_move = -TimerHz;
    for (int burst = 0; burst < 100; ++burst) {
        const Counts now = burst * 4 * BlockFrames * TimerHz / RateHz;
        for (int i = 0; i < 4; ++i) {
            timeline.begin_block(now, {});
            if (timeline.move_count() > 0) {
                most_ahead_after_move = std::max(most_ahead_after_move, -timeline.lateness(now));
            }
            timeline.advance(BlockFrames);
        }
    }
    EXPECT_EQ(timeline.move_count(), 1);
    EXPECT_LE(most_ahead_after_move, 1);
}

} // namespace
} // namespace kiln::platform
