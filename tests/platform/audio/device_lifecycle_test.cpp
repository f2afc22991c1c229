// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The device's lifecycle on a virtual clock, with scripted devices of both kinds: a pushed one
// that plays what is written in real time from a small buffer, as a sound card does, and a
// pulled one whose library calls back for each buffer. Either can be told to freeze (take no
// sound, or stop calling back, as with a stopped sound server), to go away, or to refuse to
// open; and the output's thread can be made to wake late.
#include "platform/audio/output_state.h"
#include "platform/sound/music_string.h"
#include "tests/support/recording_analysis.h"

#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kiln::audio {
namespace {

using platform::Counts;
using platform::ScheduledTone;
using platform::TimerHz;
using platform::ToneQueue;

constexpr int RateHz = OutputState::PreferredRateHz;
constexpr Counts NoCallback = std::numeric_limits<Counts>::max();

constexpr Counts ms(double milliseconds) {
    return static_cast<Counts>(milliseconds * TimerHz / 1000);
}
constexpr double samples_in(Counts time) {
    return static_cast<double>(time) * RateHz / TimerHz;
}
constexpr std::int64_t frames_in(Counts time) {
    return time * RateHz / TimerHz;
}

class VirtualClock final : public OutputClock {
public:
    Counts now() const override { return now_; }
    void reach(Counts time) { now_ = std::max(now_, time); }

private:
    Counts now_ = 0;
};

// What both kinds of scripted device share: what can go wrong with them, and what a listener
// hears from them, sample by sample, and when.
class ScriptedDevice : public SoundDevice {
public:
    explicit ScriptedDevice(const VirtualClock& clock) : clock_(clock) {}

    bool refuses = false; // open fails
    bool frozen = false;  // takes no sound
    bool gone = false;    // says it was lost
    int opens = 0;        // tries, refused ones included
    int closes = 0;
    bool is_open = false;

    std::string name() const override { return "scripted"; }
    void close() override {
        ++closes;
        is_open = false;
    }

    // Every sample the device received, over all its openings.
    const std::vector<std::int16_t>& received() const { return received_; }
    // When the listener heard received sample `index`.
    Counts heard_at(std::size_t index) const {
        const auto run = std::prev(std::upper_bound(
            runs_.begin(), runs_.end(), index,
            [](std::size_t value, const Run& r) { return value < r.first_sample; }));
        return run->time + static_cast<Counts>(index - run->first_sample) * TimerHz / RateHz;
    }
    std::vector<test::RecordedTone> tones() const {
        std::vector<float> samples;
        for (const std::int16_t sample : received_) {
            samples.push_back(static_cast<float>(sample) / 32768.0f);
        }
        return test::find_tones(samples, RateHz, 8);
    }
    bool heard_any_since(std::size_t index) const {
        return std::any_of(received_.begin() + static_cast<std::ptrdiff_t>(index), received_.end(),
                           [](std::int16_t sample) { return sample != 0; });
    }

    // A pulled device's library thread: when it calls back next, and the call.
    virtual Counts next_callback() const { return NoCallback; }
    virtual void call_back(DeviceLifecycle&) {}

protected:
    std::optional<SilenceReason> refusal() {
        ++opens;
        if (refuses) {
            return SilenceReason{SilenceReason::Kind::CannotOpen, name(), "refused"};
        }
        is_open = true;
        return std::nullopt;
    }
    SilenceReason loss() const { return {SilenceReason::Kind::Lost, name(), "gone"}; }

    // Samples from `first_sample` on are heard from `time`, one a sample period.
    struct Run {
        std::size_t first_sample;
        Counts time;
    };
    const VirtualClock& clock_;
    std::vector<std::int16_t> received_;
    std::vector<Run> runs_;
};

// A sound card's way with what is written: a buffer of 480 frames, played in real time from
// the moment it holds a lead-in and a period; fed too slowly it runs dry and starts again once
// it holds that much again, as a card does after its restart.
class PushedDevice final : public ScriptedDevice {
public:
    static constexpr std::int64_t BufferFrames = 480;
    static constexpr std::int64_t PeriodFrames = 120;
    static constexpr std::int64_t LeadInFrames = 330;

    using ScriptedDevice::ScriptedDevice;

    std::variant<DeviceFormat, SilenceReason> open(DeviceLifecycle&) override {
        if (auto refused = refusal()) {
            return *refused;
        }
        written_ = 0;
        run_first_ = 0;
        running_ = false;
        DeviceFormat format;
        format.period_frames = PeriodFrames;
        format.lead_in_frames = LeadInFrames;
        format.lead = PeriodFrames * TimerHz / RateHz;
        return format;
    }
    WriteOutcome write(std::span<const std::int16_t> frames) override {
        EXPECT_TRUE(is_open);
        if (gone) {
            return {0, loss()};
        }
        if (frozen) {
            return {};
        }
        const Counts now = clock_.now();
        if (running_ && played(now) >= written_) {
            running_ = false; // ran dry: everything written was played
            run_first_ = written_;
        }
        const std::int64_t room = BufferFrames - (written_ - played(now));
        const auto taken = std::min<std::int64_t>(room, static_cast<std::int64_t>(frames.size()));
        received_.insert(received_.end(), frames.begin(), frames.begin() + taken);
        written_ += taken;
        if (!running_ && written_ - run_first_ >= LeadInFrames + PeriodFrames) {
            running_ = true;
            run_time_ = now;
            runs_.push_back(
                {received_.size() - static_cast<std::size_t>(written_ - run_first_), now});
        }
        return {taken, std::nullopt};
    }
    Counts delay() override { return (written_ - played(clock_.now())) * TimerHz / RateHz; }

private:
    std::int64_t played(Counts now) const {
        return running_ ? std::min(written_, run_first_ + frames_in(now - run_time_)) : run_first_;
    }

    std::int64_t written_ = 0;
    std::int64_t run_first_ = 0; // the first frame of the current run
    Counts run_time_ = 0;        // when it was heard
    bool running_ = false;
};

// A device whose library asks for 480 frames every 10 ms from its start, and plays each buffer
// once the one before it has played.
class PulledDevice final : public ScriptedDevice {
public:
    static constexpr std::int64_t BufferFrames = 480;
    static constexpr Counts Period = BufferFrames * TimerHz / RateHz;

    using ScriptedDevice::ScriptedDevice;

    std::variant<DeviceFormat, SilenceReason> open(DeviceLifecycle&) override {
        if (auto refused = refusal()) {
            return *refused;
        }
        DeviceFormat format;
        format.pulled = true;
        format.period_frames = BufferFrames;
        format.lead = 2 * Period;
        return format;
    }
    void start() override {
        started_ = true;
        next_callback_ = clock_.now();
    }
    WriteOutcome write(std::span<const std::int16_t>) override { return {}; }
    Counts delay() override { return 2 * Period; }
    std::optional<SilenceReason> lost() override {
        return gone ? std::optional(loss()) : std::nullopt;
    }
    void close() override {
        ScriptedDevice::close();
        started_ = false;
    }
    Counts next_callback() const override {
        return started_ && !frozen && !gone ? next_callback_ : NoCallback;
    }
    void call_back(DeviceLifecycle& lifecycle) override {
        std::vector<std::int16_t> buffer(BufferFrames);
        lifecycle.fill(buffer);
        runs_.push_back({received_.size(), clock_.now() + Period});
        received_.insert(received_.end(), buffer.begin(), buffer.end());
        next_callback_ += Period;
    }

private:
    bool started_ = false;
    Counts next_callback_ = 0;
};

enum class Kind { Pushed, Pulled };

// The output's thread, its device and the program's tone queue, on the virtual clock.
class Rig {
public:
    explicit Rig(Kind kind) {
        if (kind == Kind::Pushed) {
            device = std::make_unique<PushedDevice>(clock);
        } else {
            device = std::make_unique<PulledDevice>(clock);
        }
        lifecycle = std::make_unique<DeviceLifecycle>(state, *device, clock);
    }

    // The program queues a tone (a rest at 0 Hz) of `length` and publishes the schedule.
    void play(int frequency_hz, Counts length) {
        queue.add(frequency_hz, length, clock.now());
        state.take(queue.schedule());
    }
    // The first time after `at` that the output's thread sleeps, it wakes `by` late.
    void wake_late(Counts at, Counts by) { late_ = {at, by}; }

    // Runs the output until the virtual clock reaches `time` or the output has finished: each
    // sleep goes to its end (or to the library's next callback, which comes meanwhile).
    void run_until(Counts time) {
        for (int steps = 0; steps < 2'000'000; ++steps) {
            if (clock.now() >= time) {
                return;
            }
            const DeviceLifecycle::Next next = lifecycle->step();
            if (next.kind == DeviceLifecycle::Next::Kind::Finished) {
                finished = true;
                return;
            }
            Counts wake = std::min(next.until, time);
            if (late_ && next.kind == DeviceLifecycle::Next::Kind::Sleep &&
                next.until > late_->at) {
                wake = next.until + late_->by;
                late_.reset();
            }
            // The library's thread runs meanwhile; the output's own thread sleeps on.
            while (device->next_callback() <= wake) {
                clock.reach(device->next_callback());
                device->call_back(*lifecycle);
            }
            clock.reach(wake);
        }
        ADD_FAILURE() << "the lifecycle never came to rest";
    }
    // The program ends; the output is stepped until it has finished.
    void end(SoundOutput::Ending ending) {
        state.stopping_at_once = ending == SoundOutput::Ending::AtOnce;
        state.stopping = true;
        run_until(clock.now() + 60 * TimerHz);
    }

    VirtualClock clock;
    OutputState state;
    std::unique_ptr<ScriptedDevice> device;
    std::unique_ptr<DeviceLifecycle> lifecycle;
    ToneQueue queue;
    bool finished = false;

private:
    struct LateWake {
        Counts at;
        Counts by;
    };
    std::optional<LateWake> late_;
};

// How late the listener hears a received sample, against when the program meant it to sound.
Counts heard_late(const ScriptedDevice& device, double sample, Counts meant) {
    return device.heard_at(static_cast<std::size_t>(sample)) - meant;
}

constexpr double OnePeriod = static_cast<double>(PushedDevice::PeriodFrames);

// The output's thread wakes 100 ms late in the middle of a tone. The device ran dry meanwhile
// (all but what its buffer held of the delay is heard as a silence inside the tone): it is fed
// the rest of the tone, late, and the output catches up in the silence that follows, as far as
// that silence reaches.
TEST(LifecycleLate, AToneComesWholeAndLateAndTheGapAfterItTakesUpTheLateness) {
    constexpr Counts Late = ms(100);
    struct Case {
        const char* name;
        Counts gap; // between the two tones, as the program plays them
    };
    for (const Case& c :
         {Case{"a gap longer than the lateness", ms(200)}, Case{"a gap shorter than it", ms(50)}}) {
        SCOPED_TRACE(c.name);
        Rig rig(Kind::Pushed);
        rig.wake_late(ms(150), Late);
        rig.play(440, ms(300));
        rig.run_until(ms(300) + c.gap);
        rig.play(660, ms(200));
        rig.run_until(ms(1500));

        const auto tones = rig.device->tones();
        ASSERT_EQ(tones.size(), 2u);
        EXPECT_NEAR(tones[0].frequency_hz, 440, 0.1);
        EXPECT_NEAR(tones[0].length_samples, samples_in(ms(300)), 1.5);
        EXPECT_NEAR(tones[1].frequency_hz, 660, 0.1);
        EXPECT_NEAR(tones[1].length_samples, samples_in(ms(200)), 1.5);

        const Counts latency = heard_late(*rig.device, tones[0].start_sample, 0);
        const double first_end = tones[0].start_sample + tones[0].length_samples;
        const Counts lateness = heard_late(*rig.device, first_end, ms(300)) - latency;
        EXPECT_LE(lateness, Late);
        EXPECT_GE(lateness, Late - ms(12)) << "less only what the device's buffer held";
        // The silence between them goes first: the whole lateness where the gap allows, else the
        // gap down to the band-limited steps at its edges, and the second tone is that late.
        const double gap = tones[1].start_sample - first_end;
        const Counts steps = 2 * platform::AudioTimeline(RateHz, 0, 1).step_reach();
        const Counts taken_up = std::min(lateness, c.gap - steps);
        EXPECT_NEAR(gap, samples_in(c.gap - taken_up), OnePeriod);
        EXPECT_NEAR(heard_late(*rig.device, tones[1].start_sample, ms(300) + c.gap) - latency,
                    lateness - taken_up, ms(3));
    }
}

// Late in the middle of a tune: its notes and its rests keep their lengths to the sample, and
// only the silence after the tune is shortened.
TEST(LifecycleLate, ATunesRestsAreKeptAndOnlyTheSilenceAfterItIsShortened) {
    constexpr Counts Late = ms(100);
    Rig rig(Kind::Pushed);
    const auto notes = platform::parse_music_string("L8CDEFG");
    for (const platform::MusicNote& note : notes) {
        rig.play(note.frequency_hz, note.sound);
        rig.play(0, note.silence);
    }
    rig.wake_late(notes[0].sound + notes[0].silence + notes[1].sound / 2, Late);
    const Counts tune_end = rig.queue.end_of_queue(0);
    rig.run_until(tune_end + ms(300));
    rig.play(880, ms(100));
    rig.run_until(tune_end + ms(1500));

    const auto tones = rig.device->tones();
    ASSERT_EQ(tones.size(), notes.size() + 1);
    for (std::size_t index = 0; index < notes.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_NEAR(tones[index].frequency_hz, notes[index].frequency_hz, 0.5);
        EXPECT_NEAR(tones[index].length_samples, samples_in(notes[index].sound), 1.5);
        if (index + 1 < notes.size()) {
            EXPECT_NEAR(tones[index + 1].start_sample -
                            (tones[index].start_sample + tones[index].length_samples),
                        samples_in(notes[index].silence), 1.5)
                << "the rest after the note";
        }
    }
    const Counts latency = heard_late(*rig.device, tones[0].start_sample, 0);
    const test::RecordedTone& last_note = tones[notes.size() - 1];
    const double tune_heard_end =
        last_note.start_sample + last_note.length_samples + samples_in(notes.back().silence);
    const Counts lateness = heard_late(*rig.device, tune_heard_end, tune_end) - latency;
    EXPECT_GE(lateness, Late - ms(12));
    EXPECT_NEAR(tones.back().start_sample - tune_heard_end, samples_in(ms(300) - lateness),
                OnePeriod);
    EXPECT_NEAR(heard_late(*rig.device, tones.back().start_sample, tune_end + ms(300)), latency,
                ms(3))
        << "the tone after the tune is on time again";
}

// The output's thread first runs 2 s after the program queued its tones, by when the program
// has forgotten the first ones (it keeps a tone a second past its end): every one is played,
// from the first, late; the gap before the last takes the lateness up again.
TEST(LifecycleLate, AnOutputThatStartsLatePlaysTheTonesTheProgramHasForgotten) {
    Rig rig(Kind::Pushed);
    rig.play(523, ms(200));
    rig.play(30000, ms(100)); // above half the sample rate: a silent tone, kept as long
    rig.play(659, ms(200));
    rig.clock.reach(ms(1400));
    rig.play(784, ms(100)); // the program forgets the first two as it queues this one
    ASSERT_EQ(rig.queue.schedule().front().frequency_hz, 659);
    rig.clock.reach(ms(2000));
    rig.run_until(ms(4000));

    const auto tones = rig.device->tones();
    ASSERT_EQ(tones.size(), 3u);
    EXPECT_NEAR(tones[0].frequency_hz, 523, 0.1);
    EXPECT_NEAR(tones[0].length_samples, samples_in(ms(200)), 1.5);
    EXPECT_NEAR(tones[1].start_sample - tones[0].start_sample, samples_in(ms(300)), 1.5);
    EXPECT_NEAR(tones[1].frequency_hz, 659, 0.1);
    EXPECT_NEAR(tones[1].length_samples, samples_in(ms(200)), 1.5);
    EXPECT_NEAR(tones[2].frequency_hz, 784, 0.1);
    EXPECT_NEAR(tones[2].length_samples, samples_in(ms(100)), 1.5);
    EXPECT_GE(heard_late(*rig.device, tones[0].start_sample, 0), ms(2000));
    // 2 s late at the start; the 900 ms gap before the last tone takes up 900 ms of it.
    EXPECT_NEAR(heard_late(*rig.device, tones[2].start_sample, ms(1400)) -
                    heard_late(*rig.device, tones[0].start_sample, 0),
                -ms(900), ms(4));
}

// The same policy for both kinds of device: what goes wrong with it, how soon it is let go,
// and the reason kept for the line at exit.
struct PolicyCase {
    const char* name;
    void (*trouble)(ScriptedDevice&);
    Counts let_go_within; // from the trouble
    SilenceReason::Kind reason;
    const char* detail;
};

const PolicyCase PolicyCases[] = {
    {"Stall", [](ScriptedDevice& device) { device.frozen = true; },
     DeviceLifecycle::StallLimit + ms(20), SilenceReason::Kind::Stalled, ""},
    {"Loss", [](ScriptedDevice& device) { device.gone = true; }, DeviceLifecycle::RetryInterval,
     SilenceReason::Kind::Lost, "gone"},
    {"Refusal", [](ScriptedDevice& device) { device.refuses = true; }, 0,
     SilenceReason::Kind::CannotOpen, "refused"},
};

// Named in the test list by what they are, never by their bytes, which change from run to run.
void PrintTo(Kind kind, std::ostream* out) {
    *out << (kind == Kind::Pushed ? "pushed" : "pulled");
}
void PrintTo(const PolicyCase& policy, std::ostream* out) {
    *out << policy.name;
}

class LifecyclePolicy : public testing::TestWithParam<std::tuple<Kind, PolicyCase>> {};

TEST_P(LifecyclePolicy, TroubleLetsTheDeviceGoAndOnlyANewToneAfterTheRetryIntervalTriesAgain) {
    const auto& [kind, c] = GetParam();
    Rig rig(kind);
    const bool at_open = c.let_go_within == 0;
    if (at_open) {
        c.trouble(*rig.device);
    }
    rig.play(440, 10 * TimerHz);
    rig.run_until(ms(500));
    EXPECT_EQ(rig.device->opens, 1);
    Counts trouble_at = 0;
    if (!at_open) {
        ASSERT_TRUE(rig.device->heard_any_since(0)) << "the tone was heard before the trouble";
        EXPECT_FALSE(rig.state.silent.load());
        c.trouble(*rig.device);
        trouble_at = rig.clock.now();
        rig.run_until(trouble_at + c.let_go_within);
    }
    EXPECT_FALSE(rig.device->is_open) << "let go";
    EXPECT_TRUE(rig.state.silent.load());
    EXPECT_EQ(rig.state.why_unavailable(), (SilenceReason{c.reason, "scripted", c.detail}));
    const Counts let_go = rig.clock.now();

    // The tone goes on silently, and nothing tries the device again for it.
    rig.run_until(let_go + 2 * TimerHz);
    EXPECT_EQ(rig.device->opens, 1);
    // The device is back; a new tone tries it once the retry interval has passed since the last
    // try, and not before.
    rig.device->frozen = rig.device->gone = rig.device->refuses = false;
    const Counts last_try = at_open ? 0 : let_go;
    rig.clock.reach(last_try + DeviceLifecycle::RetryInterval + 2 * TimerHz);
    rig.play(523, TimerHz);
    const std::size_t before = rig.device->received().size();
    rig.run_until(rig.clock.now() + ms(500));
    EXPECT_EQ(rig.device->opens, 2);
    EXPECT_TRUE(rig.device->heard_any_since(before)) << "the new tone is heard";
    EXPECT_FALSE(rig.state.silent.load());
    // A second trouble of another kind leaves the first reason as it was.
    rig.device->gone = true;
    rig.run_until(rig.clock.now() + 4 * TimerHz);
    EXPECT_EQ(rig.state.why_unavailable(), (SilenceReason{c.reason, "scripted", c.detail}));
}

// A tune's next note, within the retry interval of the trouble: it is owed, and tried for once
// the interval has passed, not before.
TEST_P(LifecyclePolicy, ANewToneSoonAfterTheTroubleIsTriedForOnlyOnceTheIntervalHasPassed) {
    const auto& [kind, c] = GetParam();
    Rig rig(kind);
    c.trouble(*rig.device);
    rig.play(440, 10 * TimerHz);
    while (rig.device->opens == 0 || rig.device->is_open) {
        ASSERT_LT(rig.clock.now(), 10 * TimerHz) << "never let go";
        rig.run_until(rig.clock.now() + ms(1));
    }
    const Counts let_go = rig.clock.now();
    rig.device->frozen = rig.device->gone = rig.device->refuses = false;
    rig.play(494, ms(50));
    rig.run_until(let_go + DeviceLifecycle::RetryInterval - ms(2));
    EXPECT_EQ(rig.device->opens, 1);
    rig.run_until(let_go + DeviceLifecycle::RetryInterval + ms(100));
    EXPECT_EQ(rig.device->opens, 2);
}

INSTANTIATE_TEST_SUITE_P(
    BothKinds, LifecyclePolicy,
    testing::Combine(testing::Values(Kind::Pushed, Kind::Pulled), testing::ValuesIn(PolicyCases)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == Kind::Pushed ? "Pushed" : "Pulled") +
               std::get<1>(info.param).name;
    });

// Closed a linger after the last tone, and not opened again for nothing.
TEST(Lifecycle, TheDeviceClosesALingerAfterTheLastToneForBothKinds) {
    for (const Kind kind : {Kind::Pushed, Kind::Pulled}) {
        SCOPED_TRACE(kind == Kind::Pushed ? "pushed" : "pulled");
        Rig rig(kind);
        rig.play(440, ms(100));
        rig.run_until(ms(100) + DeviceLifecycle::Linger - ms(50));
        EXPECT_TRUE(rig.device->is_open);
        rig.run_until(ms(100) + DeviceLifecycle::Linger + ms(100));
        EXPECT_FALSE(rig.device->is_open);
        rig.run_until(10 * TimerHz);
        EXPECT_EQ(rig.device->opens, 1);
        EXPECT_EQ(rig.device->closes, 1);
        EXPECT_FALSE(rig.state.why_unavailable());
    }
}

// The end: what the program's clock reached is played, however late the output is; a signal's
// end gives it only DrainLimit; a frozen device is closed DrainLimit after it last took sound.
TEST(LifecycleEnd, PlaysOutWhatIsDueWithinItsBoundWhateverTheDevice) {
    struct Case {
        const char* name;
        Counts late; // the output's lateness when the program ends
        bool frozen; // the device takes nothing from then on
        SoundOutput::Ending ending;
        bool whole;   // the tone is heard to the program's end
        Counts bound; // the end takes at most this long
    };
    constexpr Counts Drain = DeviceLifecycle::DrainLimit;
    for (const Case& c : {
             Case{"on time", 0, false, SoundOutput::Ending::PlayingOut, true, Drain + ms(10)},
             Case{"late", ms(500), false, SoundOutput::Ending::PlayingOut, true,
                  ms(500) + Drain + ms(10)},
             Case{"late, at once", ms(500), false, SoundOutput::Ending::AtOnce, false,
                  Drain + ms(10)},
             Case{"frozen", 0, true, SoundOutput::Ending::PlayingOut, false, Drain + ms(10)},
         }) {
        SCOPED_TRACE(c.name);
        Rig rig(Kind::Pushed);
        rig.play(440, 60 * TimerHz);
        if (c.late > 0) {
            rig.wake_late(ms(200), c.late);
        }
        rig.run_until(ms(1000));
        ASSERT_TRUE(rig.device->is_open);
        rig.device->frozen = c.frozen;
        // The program ends: its Silence cuts the tone where its clock stands.
        const Counts asked = rig.clock.now();
        rig.queue.silence(asked);
        rig.state.take(rig.queue.schedule());
        rig.end(c.ending);
        EXPECT_TRUE(rig.finished);
        EXPECT_LE(rig.clock.now() - asked, c.bound);
        EXPECT_FALSE(rig.device->is_open);
        EXPECT_EQ(rig.device->closes, 1);
        const auto tones = rig.device->tones();
        ASSERT_EQ(tones.size(), 1u);
        if (c.whole) {
            EXPECT_NEAR(tones[0].length_samples, samples_in(asked), 1.5);
        } else {
            EXPECT_LT(tones[0].length_samples, samples_in(asked) - OnePeriod / 2);
        }
    }
}

} // namespace
} // namespace kiln::audio
