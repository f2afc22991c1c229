// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The device's lifecycle on a virtual clock, with a device that can be told to freeze: it then
// takes no frame, as a non-blocking PCM whose sound server is stopped.
#include "platform/audio/output_state.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kiln::audio {
namespace {

using platform::Counts;
using platform::ScheduledTone;
using platform::TimerHz;

constexpr Counts Millisecond = TimerHz / 1000;

class VirtualClock final : public OutputClock {
public:
    Counts now() const override { return now_; }
    void reach(Counts time) { now_ = std::max(now_, time); }

private:
    Counts now_ = 0;
};

class ScriptedDevice final : public SoundDevice {
public:
    bool refuses = false; // open fails
    bool frozen = false;  // takes nothing
    int opens = 0;        // tries, refused ones included
    int closes = 0;
    std::int64_t frames_taken = 0;
    bool is_open = false;

    std::string name() const override { return "scripted"; }
    std::variant<DeviceFormat, std::string> open(DeviceLifecycle&) override {
        ++opens;
        if (refuses) {
            return std::string("no device this time");
        }
        is_open = true;
        DeviceFormat format;
        format.period_frames = 120;
        format.lead_in_frames = 330;
        format.lead = 120 * TimerHz / format.sample_rate_hz;
        return format;
    }
    WriteOutcome write(std::span<const std::int16_t> frames) override {
        EXPECT_TRUE(is_open);
        if (frozen) {
            return {};
        }
        frames_taken += static_cast<std::int64_t>(frames.size());
        return {static_cast<std::int64_t>(frames.size()), false, std::nullopt};
    }
    Counts delay() override { return frozen ? 0 : 10 * Millisecond; }
    void close() override {
        ++closes;
        is_open = false;
    }
};

class Lifecycle : public testing::Test {
protected:
    // Publishes a tone of `length` from now, a new one each time.
    void play(int frequency_hz, Counts length) {
        schedule_.push_back({++id_, clock_.now(), clock_.now() + length, frequency_hz});
        state_.take(schedule_);
    }
    // Steps until the virtual clock reaches `time`, or the lifecycle has finished; waits with
    // nothing due go straight to their end, as the output's thread would sleep through them.
    DeviceLifecycle::Next run_until(Counts time) {
        for (int steps = 0; steps < 1'000'000; ++steps) {
            const DeviceLifecycle::Next next = lifecycle_.step();
            if (next.kind == DeviceLifecycle::Next::Kind::Finished || clock_.now() >= time) {
                return next;
            }
            clock_.reach(std::min(next.until, time));
        }
        ADD_FAILURE() << "the lifecycle never came to rest";
        return {};
    }

    VirtualClock clock_;
    ScriptedDevice device_;
    OutputState state_;
    DeviceLifecycle lifecycle_{state_, device_, clock_};
    std::vector<ScheduledTone> schedule_;
    std::uint64_t id_ = 0;
};

TEST_F(Lifecycle, ADeviceThatFreezesIsLostTheTonesGoOnAndTheNextToneTriesAgain) {
    play(440, 10 * TimerHz);
    run_until(TimerHz / 2);
    ASSERT_EQ(device_.opens, 1);
    const std::int64_t heard = device_.frames_taken;
    EXPECT_GT(heard, 0);

    device_.frozen = true;
    run_until(TimerHz / 2 + DeviceLifecycle::StallLimit + TimerHz / 10);
    EXPECT_EQ(device_.closes, 1) << "a device that takes nothing is let go";
    EXPECT_EQ(state_.why_unavailable(), "the sound device 'scripted' stopped taking sound");
    // No new tone: no new try, however long the old one still sounds.
    run_until(8 * TimerHz);
    EXPECT_EQ(device_.opens, 1);

    device_.frozen = false;
    play(523, TimerHz);
    run_until(9 * TimerHz);
    EXPECT_EQ(device_.opens, 2);
    EXPECT_GT(device_.frames_taken, heard) << "the device found again plays the new tone";
}

TEST_F(Lifecycle, TheEndComesWithinItsBoundWhateverTheDeviceDoes) {
    for (const bool frozen : {false, true}) {
        SCOPED_TRACE(frozen ? "frozen" : "playing");
        VirtualClock clock;
        ScriptedDevice device;
        OutputState state;
        DeviceLifecycle lifecycle(state, device, clock);
        const std::vector<ScheduledTone> schedule = {{1, 0, 60 * TimerHz, 440}};
        state.take(schedule);
        for (; clock.now() < TimerHz; clock.reach(lifecycle.step().until)) {
        }
        ASSERT_TRUE(device.is_open);
        device.frozen = frozen;
        state.stopping = true;
        const Counts asked = clock.now();
        DeviceLifecycle::Next next;
        for (int steps = 0; steps < 100'000; ++steps) {
            next = lifecycle.step();
            if (next.kind == DeviceLifecycle::Next::Kind::Finished) {
                break;
            }
            clock.reach(next.until);
        }
        ASSERT_EQ(next.kind, DeviceLifecycle::Next::Kind::Finished);
        EXPECT_LE(clock.now() - asked, DeviceLifecycle::DrainLimit);
        EXPECT_FALSE(device.is_open);
        EXPECT_EQ(device.closes, 1);
    }
}

TEST_F(Lifecycle, ARefusedOpenIsTriedAgainByANewToneOnceTheRetryIntervalHasPassed) {
    device_.refuses = true;
    play(440, TimerHz / 20);
    run_until(TimerHz / 100);
    EXPECT_EQ(device_.opens, 1);
    EXPECT_EQ(state_.why_unavailable(), "no device this time");
    // A tune's next note, too soon: not tried for.
    clock_.reach(TimerHz / 10);
    play(494, TimerHz / 20);
    run_until(DeviceLifecycle::RetryInterval - Millisecond);
    EXPECT_EQ(device_.opens, 1);
    // Once the interval has passed, a tone still due is tried for, and the device plays it.
    device_.refuses = false;
    play(523, TimerHz);
    run_until(DeviceLifecycle::RetryInterval + TimerHz / 2);
    EXPECT_EQ(device_.opens, 2);
    EXPECT_GT(device_.frames_taken, 0);
    // Closed a linger after the last tone, and not opened again for nothing.
    run_until(DeviceLifecycle::RetryInterval + 3 * TimerHz);
    EXPECT_EQ(device_.closes, 1);
    EXPECT_EQ(device_.opens, 2);
}

} // namespace
} // namespace kiln::audio
