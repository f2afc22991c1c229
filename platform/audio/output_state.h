// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// What the program's thread and a sound output's own thread share, and the device's life, the
// same whichever library reaches the device: a backend only opens, writes and closes (or fills
// a callback the library calls), and everything about when is decided here once.

#include "platform/audio/sound_output.h"
#include "platform/clock.h"
#include "platform/sound/audio_timeline.h"
#include "platform/sound/synthesizer.h"
#include "platform/sound/tone_queue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kiln::audio {

struct OutputState {
    // Room in the schedule copy. The program holds at most 33 entries that have not ended (the
    // sounding one and 32 waiting, a note string's rests counted) and those that ended within
    // the last second, each at least 1/32 tick long: under 600 in all. The copy keeps besides
    // the entries the program has forgotten that a late output has still to play.
    static constexpr std::size_t ScheduleCapacity = 4096;
    static constexpr int PreferredRateHz = 48000;

    OutputState() { schedule.reserve(ScheduleCapacity); }

    // Guards every member here but the atomics. Nobody holds it across a call into a sound
    // library that may block or wait for another of its threads.
    mutable std::mutex lock;

    std::vector<platform::ScheduledTone> schedule;
    std::uint64_t newest_id = 0;
    // Entries up to this id are done with: played to their end, or let go silently while no
    // device would open. Those after it are owed to the listener.
    std::uint64_t settled_id = 0;
    platform::SquareWaveSynthesizer synthesizer{PreferredRateHz};
    std::optional<platform::AudioTimeline> timeline; // while the device is open
    std::optional<SilenceReason> unavailable;
    // True from a failed open or a lost device until a device opens again.
    std::atomic<bool> silent{false};
    // Set once, by the program's thread, when the program ends.
    std::atomic<bool> stopping{false};
    std::atomic<bool> stopping_at_once{false};

    // Takes the program's schedule as it now stands, keeping the entries it has forgotten (it
    // keeps those that ended only for a second) that are still owed and not yet played.
    void take(std::span<const platform::ScheduledTone> published);
    // The end of the last tone that can be heard; 0 if none. With the lock held.
    platform::Counts end_of_sound() const;
    // Where the output has to start to play what it owes (nothing owed that can be heard:
    // AudioTimeline::NothingOwed). With the lock held.
    platform::Counts owed_from() const;
    // Notes that sound is unavailable; the first reason is the one kept. With the lock held.
    void fall_silent(SilenceReason reason);
    std::optional<SilenceReason> why_unavailable() const;
};

// What a device is when it is open.
struct DeviceFormat {
    int sample_rate_hz = OutputState::PreferredRateHz;
    // Pushed devices: the frames the output renders and writes at a time, and the silence
    // written ahead of the first of them (the device holds what is written until its buffer
    // would be full, less a little that keeps a write from waiting on the device's timing).
    // Pulled devices: the frames the library asks for at a time.
    std::int64_t period_frames = 0;
    std::int64_t lead_in_frames = 0;
    // How far behind the program's clock the output renders.
    platform::Counts lead = 0;
    // True where the library pulls the samples through a callback (SDL), false where the output
    // writes them (ALSA).
    bool pulled = false;
};

// How a write went.
struct WriteOutcome {
    std::int64_t frames_taken = 0;
    // The device is gone (the card unplugged, the sound server went away): why.
    std::optional<SilenceReason> lost;
};

class DeviceLifecycle;

// The few operations of a sound device. They are called on the output's thread only, never with
// the shared lock held. A library call may be slow or, with a frozen sound server, not come
// back at all; the program's end does not wait for it (SoundOutput::finish).
class SoundDevice {
public:
    virtual ~SoundDevice() = default;
    // As the line at exit names it.
    virtual std::string name() const = 0;
    // Opens the device, or says why it could not be. A pulled device calls `source.fill` from
    // its library's thread from start() until it is closed.
    virtual std::variant<DeviceFormat, SilenceReason> open(DeviceLifecycle& source) = 0;
    virtual void start() {}
    // Pushed devices: hands over what the device has room for of `frames` now, never waiting.
    // A device that ran dry or was suspended is started again here: what it did not play is
    // late, not lost.
    virtual WriteOutcome write(std::span<const std::int16_t> frames) = 0;
    // How long what the device holds still takes to be heard.
    virtual platform::Counts delay() = 0;
    // Pulled devices: why the library has stopped playing, if it has.
    virtual std::optional<SilenceReason> lost() { return std::nullopt; }
    virtual void close() = 0;
    // Once the output has ended: what the library keeps for the whole process, given back.
    virtual void release() {}
};

// The device of the library the build chose: each folder beside this header (alsa/, sdl/)
// defines it. Called once, on the program's thread, before the output's thread starts.
std::unique_ptr<SoundDevice> make_sound_device();

// The clock the lifecycle runs on: the timer clock, or a virtual one in tests.
class OutputClock {
public:
    virtual ~OutputClock() = default;
    virtual platform::Counts now() const = 0;
};

// The device's life, one policy for every kind of device: opened when a tone is owed; kept
// open Linger after the last tone; a device that takes no sound for StallLimit (a pushed one
// takes none of what it is given, a pulled one stops asking) is lost like one that went away;
// after a failed open or a loss the tones go on silently, and a new tone tries again once
// RetryInterval has passed. At the end, what the program's clock has reached is played out, and
// the device closed.
//
// No call into the device waits: a pushed device is written a period at a time as the program's
// clock passes each period's end, what it has no room for is offered again a period later, and
// in between the output's thread sleeps, so that it sees the program's end within a period
// whatever the device does. A pulled device plays by its library's callback, and is only looked
// at here. Every time is on the timer clock, in counts, and samples become counts one way only
// (SampleClock::time_of, rounded down).
//
// step() does the next thing due and says when to come back; the output's thread calls it in a
// loop, a test calls it with a virtual clock.
class DeviceLifecycle {
public:
    // After a device failed to open or was lost, the next try waits for a new tone and at least
    // this long: each note of a tune is a new tone, and a sound server that is not there refuses
    // them all. A refusal takes a few milliseconds; a quarter second keeps a tune's notes from
    // trying each, and a key pressed after the last one's bar has faded tries again.
    static constexpr platform::Counts RetryInterval = platform::TimerHz / 4;
    // The device stays open this long after the last tone, so that tone after tone played by
    // hand does not open it each time; after that the process and the sound server can rest.
    static constexpr platform::Counts Linger = platform::TimerHz;
    // A device that takes no sound for this long while it should is lost: a frozen sound
    // server, a wedged card. A sound server may hold a new stream back for a while first (a
    // null sink up to its two-second block), which is not a loss.
    static constexpr platform::Counts StallLimit = 3 * platform::TimerHz;
    // At the end, how much longer than what is left to play the end may take, and how long a
    // device may take nothing before it is closed unplayed.
    static constexpr platform::Counts DrainLimit = platform::TimerHz / 10;
    // The longest the output waits without looking again.
    static constexpr platform::Counts LongestWait = 60 * platform::TimerHz;

    DeviceLifecycle(OutputState& state, SoundDevice& device, const OutputClock& clock)
        : state_(state), device_(device), clock_(clock) {}

    struct Next {
        enum class Kind {
            Sleep,       // until `until`: the device is running, a new schedule waits for it
            AwaitChange, // until `until` or a new schedule, whichever is first
            Finished,    // the program ended and so has the output
        };
        Kind kind = Kind::Sleep;
        platform::Counts until = 0;
    };
    Next step();

    // A pulled device's callback: the next samples, rendered with the lock held.
    void fill(std::span<std::int16_t> out);

private:
    using Guard = std::unique_lock<std::mutex>;

    Next while_closed(Guard& guard, platform::Counts now);
    Next while_pushing(Guard& guard, platform::Counts now);
    Next while_pulled(Guard& guard, platform::Counts now);
    Next while_ending(Guard& guard, platform::Counts now);
    void open_device(Guard& guard, platform::Counts now);
    // Closes the device with every entry so far done with.
    void close_device(Guard& guard);
    // Closes it and lets the tones go on silently until a new tone tries again.
    void lose_device(Guard& guard, platform::Counts now, SilenceReason reason);
    SilenceReason reason(SilenceReason::Kind kind) const;
    // How far a tone's end reaches into the samples: the band-limited step's tail.
    platform::Counts tail() const { return state_.timeline->step_reach(); }
    platform::Counts period_counts() const;
    // Whether the device has taken no sound for `limit`: a pushed one judged when it was last
    // offered some, a pulled one by its callback.
    bool stalled(platform::Counts now, platform::Counts limit) const;
    // Renders the next period into pending_, with the lock held.
    void render_period(platform::Counts now);
    // Writes what is pending; with the lock let go meanwhile. False when the device was lost.
    bool write_pending(Guard& guard, platform::Counts now);
    bool all_written() const { return pending_from_ == pending_.size(); }

    OutputState& state_;
    SoundDevice& device_;
    const OutputClock& clock_;

    bool open_ = false;
    DeviceFormat format_;
    platform::Counts next_attempt_ = 0; // after a failure, no new try before this
    // A pushed device: the samples rendered and not yet taken.
    std::vector<float> rendered_;
    std::vector<std::int16_t> pending_;
    std::size_t pending_from_ = 0;
    // Since when the device has taken no sound (a pushed one: since the first write in a row
    // that it took nothing of; a pulled one: since its last callback); -1 while it takes.
    platform::Counts idle_since_ = -1;
    // The end: what to play out, and until when at the latest.
    std::optional<platform::Counts> drain_target_;
    platform::Counts drain_deadline_ = 0;
    bool drain_waited_ = false;
};

} // namespace kiln::audio
