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

// The real sound output: SDL2's audio subsystem with a callback that pulls samples from the
// square-wave synthesizer, so tone edges land on exact samples and a stop is heard at once.
//
// The program schedules tones on the timer clock (monotonic_now()); the audio thread renders
// on its own sample clock, tied to the timer clock by an AudioTimeline: two buffers (20 ms)
// behind the program, so a tone scheduled "now" is not cut at its front, and tied again after
// drifting more than 5 ms only while nothing sounds or waits.
//
// The device is open only while there is something to hear. An audio thread that renders
// silence wakes a hundred times a second and keeps the sound server from suspending its sink,
// and a paused SDL device keeps waking all the same; so the device is opened when a tone is
// due and closed a second after the last one ended. Opening and closing happen on a thread of
// this output's own, started with it, which also starts SDL's audio: neither the program's
// first frame nor a key's tone waits for the sound server.
//
// Where no device can be opened, or the one in use is lost (the sound server went away), the
// tones are silent and the next tone tries again; unavailable() then says why, for a line on
// standard error at exit. SDL_AUDIODRIVER and the disk driver's SDL_DISKAUDIOFILE are taken
// from the environment as usual.
class SdlAudio final : public platform::SoundSink {
public:
    static std::unique_ptr<SdlAudio> start();
    // Lets the tones that the program's clock has reached finish sounding (a few tens of
    // milliseconds at most), then closes the device and stops SDL's audio.
    ~SdlAudio() override;

    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;

    void publish(std::span<const platform::ScheduledTone> schedule) override;

    // Whether the tones can be heard: false when SDL's audio could not start, or runs the dummy
    // driver, which sounds nothing. Waits for the output's thread to have started SDL's audio.
    bool audible() const;
    // Samples rendered by the audio thread so far, over every time the device was open.
    std::int64_t rendered_samples() const;
    // Why sound was unavailable at some point of the run; nullopt if it never was.
    std::optional<std::string> unavailable() const;

    struct State;

private:
    explicit SdlAudio(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace kiln::audio
