// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/host.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kiln::audio {

// Why the tones went unheard, as the line at exit says it.
struct SilenceReason {
    enum class Kind {
        NoOutput,    // the output itself could not be set up
        CannotOpen,  // the device could not be opened
        WrongFormat, // it opened, and refused 48 kHz mono
        Lost,        // it went away while open (a card unplugged, a sound server ended)
        Stalled,     // it stopped taking sound (a frozen sound server, a wedged card)
        GivenUp,     // it held the program's end, and was left behind
    };
    Kind kind = Kind::CannotOpen;
    std::string device; // as the user names it (AUDIODEV, SDL_AUDIODRIVER)
    std::string detail; // the sound library's own words, where it gave any
    bool operator==(const SilenceReason&) const = default;
};

// The line at exit that says so, without its newline: "PROGRAM: no sound: " and a few words
// naming the device, with the library's words after a colon where the whole still fits in
// LineColumns, and a device name too long for that shortened in its middle. It fits an
// 80-column terminal without wrapping.
std::string no_sound_line(std::string_view program, const SilenceReason& reason);
inline constexpr std::size_t LineColumns = 79;

// The real sound output: a thread of its own renders the tone schedule with the square-wave
// synthesizer and hands the samples to the sound device, so tone edges land on exact samples
// and a stop is heard at once. Which library reaches the device is chosen by the build: each
// folder beside this header (alsa/, sdl/) implements it, and the program never knows which.
//
// The program schedules tones on the timer clock (monotonic_now()); the output renders on the
// device's sample clock, tied to the timer clock by an AudioTimeline a little behind the
// program, so a tone scheduled "now" is not cut at its front. An output held up (a busy
// machine, a device that ran dry) plays every tone whole, late, and catches up in the silence
// between tones.
//
// The device is open only while there is something to hear, and closed a second after the last
// tone ended: an output rendering silence keeps waking, and keeps a sound server from
// suspending its sink. Opening happens on the output's thread, so neither the program's first
// frame nor a key's tone waits for the device.
//
// Where no device can be opened, or the one in use is lost (the sound server went away, or froze
// and takes nothing), the tones go on silently with their timing and the next tone tries again;
// silent() says so meanwhile, and unavailable() says why, for the line at exit. Nothing the
// sound library prints reaches the terminal.
class SoundOutput final : public platform::SoundSink {
public:
    static std::unique_ptr<SoundOutput> start();

    enum class Ending {
        // The program ended in its own time: what its clock has reached is played out, however
        // late the output is.
        PlayingOut,
        // A signal ended it: what is due is played for at most a tenth of a second more.
        AtOnce,
    };
    // Closes the device and ends the output's thread; nothing is heard after it. An output held
    // by its library (a frozen sound server holds its calls) is given up, and unavailable()
    // says so: playing out, once it has not moved for EndingBoundMs; at once, EndingBoundMs
    // after the end was asked for. A thread only waiting for a processor is waited for.
    void finish(Ending ending);
    static constexpr int EndingBoundMs = 200;
    // Finishes at once, if that has not been done.
    ~SoundOutput() override;

    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    void publish(std::span<const platform::ScheduledTone> schedule) override;
    bool silent() const override;

    // Why sound was unavailable at some point of the run, the first reason; nullopt if it never
    // was.
    std::optional<SilenceReason> unavailable() const;

    struct State;

private:
    explicit SoundOutput(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace kiln::audio
