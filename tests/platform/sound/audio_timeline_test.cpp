// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/sound/audio_timeline.h"

#include <gtest/gtest.h>
#include <vector>

namespace kiln::platform {
namespace {

constexpr int RateHz = 48000;
constexpr std::int64_t BlockFrames = 480;
constexpr Counts Lead = 2 * BlockFrames * TimerHz / RateHz; // two blocks, 20 ms

// Drives a timeline the way an audio callback does, with the sound card's clock running
// `speed` times as fast as the timer clock.
struct Output {
    explicit Output(double speed) : speed(speed) {}

    void run_blocks(int blocks, std::span<const ScheduledTone> schedule) {
        for (int i = 0; i < blocks; ++i) {
            const auto now = static_cast<Counts>(static_cast<double>(blocks_done) * BlockFrames *
                                                 TimerHz / RateHz / speed);
            timeline.begin_block(now, schedule, synthesizer);
            timeline.advance(BlockFrames);
            ++blocks_done;
        }
    }
    Counts now() const {
        return static_cast<Counts>(static_cast<double>(blocks_done) * BlockFrames * TimerHz /
                                   RateHz / speed);
    }

    double speed;
    SquareWaveSynthesizer synthesizer{RateHz};
    AudioTimeline timeline{RateHz, Lead};
    std::int64_t blocks_done = 0;
};

TEST(AudioTimeline, TheFirstBlockRendersALeadBehindTheProgram) {
    SquareWaveSynthesizer synthesizer(RateHz);
    AudioTimeline timeline(RateHz, Lead);
    EXPECT_FALSE(timeline.anchored());
    timeline.begin_block(1'000'000, {}, synthesizer);
    EXPECT_TRUE(timeline.anchored());
    EXPECT_EQ(timeline.rendering_time(), 1'000'000 - Lead);
}

TEST(AudioTimeline, AnOutputStartedLateHearsARecentToneFromItsStartAndJoinsAnOldOneMidWay) {
    SquareWaveSynthesizer synthesizer(RateHz);
    constexpr Counts Now = 10 * TimerHz;
    constexpr Counts Wanted = Now - Lead;
    struct Case {
        Counts tone_start;
        Counts rendering_starts_at;
    };
    for (const Case& c : {
             Case{Wanted + 100, Wanted}, // still ahead
             Case{Wanted - AudioTimeline::MaxCatchUp, Wanted - AudioTimeline::MaxCatchUp},
             Case{Wanted - AudioTimeline::MaxCatchUp - 1, Wanted}, // too old
         }) {
        AudioTimeline timeline(RateHz, Lead);
        const std::vector<ScheduledTone> schedule = {
            {1, Wanted - TimerHz, Wanted - TimerHz / 2, 440}, // long over: no reason to wait
            {2, c.tone_start, Now + TimerHz, 440},
        };
        timeline.begin_block(Now, schedule, synthesizer);
        EXPECT_EQ(timeline.rendering_time(), c.rendering_starts_at) << c.tone_start - Wanted;
    }
}

TEST(AudioTimeline, AFastSoundCardIsPulledBackOnlyWhileSilent) {
    // 1% fast: rendering gains 0.6 ms a block on the program. A tone plays for the first two
    // seconds; the clocks may only be tied again after it.
    Output output(1.01);
    const std::vector<ScheduledTone> tone = {{1, 0, 2 * TimerHz, 440}};
    output.run_blocks(200, tone);
    EXPECT_EQ(output.timeline.reanchor_count(), 0);
    const Counts ahead = output.timeline.rendering_time() - (output.now() - Lead);
    EXPECT_GT(ahead, TimerHz / 100); // well over 10 ms early by now, but never cut the tone

    output.run_blocks(AudioTimeline::DriftWindowBlocks, tone);
    EXPECT_EQ(output.timeline.reanchor_count(), 1);
    EXPECT_LE(std::abs(output.timeline.rendering_time() - (output.now() - Lead)),
              AudioTimeline::DriftLimit);
}

TEST(AudioTimeline, AToneWaitingAheadAlsoHoldsTheClock) {
    // A slow card lags and is moved forward while silent; then the schedule holds a tone that
    // has not begun where rendering is, and a move would skip its start.
    Output output(0.99);
    output.run_blocks(100, {});
    const int before = output.timeline.reanchor_count();
    EXPECT_GE(before, 1);
    const Counts start = output.timeline.rendering_time() + TimerHz / 10;
    const std::vector<ScheduledTone> waiting = {{1, start, start + 2 * TimerHz, 440}};
    output.run_blocks(100, waiting);
    EXPECT_EQ(output.timeline.reanchor_count(), before);
}

TEST(AudioTimeline, BurstsOfCallbacksMoveTheClockOnceSoThatNoBlockRendersAhead) {
    // Callbacks arriving four at a time, 40 ms apart, on a card that keeps time: the last of
    // each burst would render 30 ms ahead of where the first put the clock, past "now".
    SquareWaveSynthesizer synthesizer(RateHz);
    AudioTimeline timeline(RateHz, Lead);
    Counts most_ahead_after_move = -TimerHz;
    for (int burst = 0; burst < 100; ++burst) {
        const Counts now = burst * 4 * BlockFrames * TimerHz / RateHz;
        for (int i = 0; i < 4; ++i) {
            timeline.begin_block(now, {}, synthesizer);
            if (timeline.reanchor_count() > 0) {
                most_ahead_after_move =
                    std::max(most_ahead_after_move, timeline.rendering_time() - (now - Lead));
            }
            timeline.advance(BlockFrames);
        }
    }
    EXPECT_EQ(timeline.reanchor_count(), 1);
    EXPECT_LE(most_ahead_after_move, 1);
}

} // namespace
} // namespace kiln::platform
