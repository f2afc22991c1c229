#pragma once

#include "platform/host.h"

#include <cstdint>
#include <memory>
#include <span>

namespace kiln::audio {

// The real sound output: SDL2's audio subsystem with a callback that pulls samples from the
// square-wave synthesizer, so tone edges land on exact samples and a stop is heard at once.
//
// The program schedules tones on the timer clock (monotonic_now()); the audio thread renders
// on its own sample clock, tied to the timer clock by an AudioTimeline: two buffers (20 ms)
// behind the program, so a tone scheduled "now" is not cut at its front, and tied again after
// drifting more than 5 ms only while nothing sounds or waits.
//
// open() never fails: without a usable device it falls back to SDL's dummy driver, and if even
// that fails the output discards everything. SDL_AUDIODRIVER and the disk driver's
// SDL_DISKAUDIOFILE are taken from the environment as usual.
class SdlAudio final : public platform::SoundSink {
public:
    static std::unique_ptr<SdlAudio> open();
    // Lets the tones that the program's clock has reached finish sounding (a few tens of
    // milliseconds at most), then closes the device.
    ~SdlAudio() override;

    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;

    void publish(std::span<const platform::ScheduledTone> schedule) override;

    // Whether the tones are heard: false when the output fell back to SDL's dummy driver (or to
    // nothing at all), which keeps the same time but sounds nothing.
    bool audible() const;
    // The device's sample rate (0 when there is no device at all).
    int sample_rate_hz() const;
    // Samples rendered by the audio thread so far.
    std::int64_t rendered_samples() const;

    struct State;

private:
    explicit SdlAudio(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace kiln::audio
