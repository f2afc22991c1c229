// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/host.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kiln::audio {

// The real sound output: a thread of its own renders the tone schedule with the square-wave
// synthesizer and hands the samples to the sound device, so tone edges land on exact samples
// and a stop is heard at once. Which library reaches the device is chosen by the build: each
// folder beside this header (alsa/, sdl/) implements it, and the program never knows which.
//
// The program schedules tones on the timer clock (monotonic_now()); the output renders on the
// device's sample clock, tied to the timer clock by an AudioTimeline a little behind the
// program, so a tone scheduled "now" is not cut at its front.
//
// The device is open only while there is something to hear, and closed a second after the last
// tone ended: an output rendering silence keeps waking, and keeps a sound server from
// suspending its sink. Opening happens on the output's thread, so neither the program's first
// frame nor a key's tone waits for the device.
//
// Where no device can be opened, or the one in use is lost (the sound server went away, or froze
// and takes nothing), the tones go on silently with their timing and the next tone tries again;
// unavailable() then says why, for a line on standard error at exit. Nothing the sound library says
// is printed.
class SoundOutput final : public platform::SoundSink {
public:
    static std::unique_ptr<SoundOutput> start();
    // Lets what the program's clock has reached finish sounding (a few tens of milliseconds at
    // most), then closes the device and ends the output's thread; nothing is heard after it.
    // Whatever the device does, this comes back within EndingBound: a device that has not let
    // the output end by then (a frozen sound server holds its library's calls) is given up, and
    // unavailable() says so.
    void finish();
    static constexpr int EndingBoundMs = 200;
    // Finishes, if that has not been done.
    ~SoundOutput() override;

    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    void publish(std::span<const platform::ScheduledTone> schedule) override;

    // Why sound was unavailable at some point of the run; nullopt if it never was.
    std::optional<std::string> unavailable() const;

    struct State;

private:
    explicit SoundOutput(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace kiln::audio
