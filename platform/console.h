// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/sound/tone_queue.h"
#include "platform/text_screen.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiln::platform {

// The console services the program is written against: the text screen, the keyboard, the
// tick clock, random numbers, the date and the tone generator. Every wait sleeps in the
// host until a key arrives or the next thing is due, so a program that polls without pause
// costs almost nothing while it idles, yet sees exactly what an unpaused poll would see.
//
// A key poll that finds nothing sleeps until the next tick or a key. When the program polls
// again without having looked at the clock in between (the tick count, the date, a delay, a
// tone), nothing it does can depend on how many empty polls there were, so that poll sleeps
// until a key arrives: a program waiting at a key poll wakes for nothing.
class Console {
public:
    Console(Host& host, SoundSink& sound);

    // Screen (see TextScreen).
    void clear_screen() { screen_.clear_screen(); }
    void locate(std::optional<int> row, std::optional<int> column) { screen_.locate(row, column); }
    void colours(int foreground, int background) { screen_.colours(foreground, background); }
    void print(std::string_view text) { screen_.print(text); }
    void end_of_line() { screen_.end_of_line(); }
    const TextScreen& screen() const { return screen_; }

    // Keyboard. Read key never waits for a key: it gives "" when none is waiting, one
    // character, or character 0 and the scan code. Key ready leaves the key waiting. (An
    // empty poll after an empty poll sleeps until a key, as said above.)
    std::string read_key();
    bool key_ready();
    static std::string upper_case(std::string text);

    // Clock. Delay waits for n changes of the tick count, n = seconds x 18.2065 rounded;
    // 0 to 86400 seconds, else run-time error 5.
    void delay(double seconds);
    std::int64_t tick_count();

    // Random numbers: Seed restarts the sequence from the time of day at tick resolution, so
    // two seeds within one tick give the same draws. Random number is uniform in [0, 1).
    void seed();
    float random_number();
    // Today's date as "mm-dd-yyyy".
    std::string date();

    // What the tone generator plays: whole hertz from 37 to 32767, for 0 to 67108864 ticks.
    static constexpr int LowestToneHz = 37;
    static constexpr int HighestToneHz = 32767;
    static constexpr double LongestToneTicks = 67108864;
    // How long a tone of `duration_ticks` (above 0, at most LongestToneTicks) sounds: kept to
    // 1/32 tick, rounded to the nearest, at least 1/32. Whatever renders tones for the user
    // (this console's queue, an exported file) times them by this one rule.
    static Counts tone_length(double duration_ticks);

    // Tone generator. Tone queues a square wave of whole hertz (LowestToneHz to HighestToneHz)
    // for a duration in ticks (0 to LongestToneTicks, kept to 1/32 tick) and returns at once,
    // unless 32 tones are already waiting; duration 0 cuts the sounding tone short instead.
    // Anything else is run-time error 5.
    void tone(int frequency_hz, double duration_ticks);
    // Plays a note string ("L", "T", the notes A to G) and returns when the last note has at
    // most 10/32 tick of sound left.
    void music_string(std::string_view notes);
    // 800 Hz for 4.5 ticks; returns after eight tick changes. Where the tones go unheard, it
    // rings the terminal's bell instead.
    void beep();
    // Stops the sounding tone and drops the waiting ones.
    void silence();
    // Lets every queued tone sound to its end, then silences the speaker. The caller then
    // hands the terminal back.
    void program_end();

private:
    // Sleeps at a key poll that found the buffer empty.
    void poll_keys();
    // The clock as the program reads it. Any use of it ends a run of empty key polls.
    Counts now();
    LocalTime local_time();
    // Shows the screen, then sleeps in the host.
    void sleep_until(Counts deadline, Host::Wake wake);
    void wait_for_tick_changes(std::int64_t changes);
    void queue_tone(int frequency_hz, Counts duration);
    void publish();

    Host& host_;
    SoundSink& sound_;
    TextScreen screen_;
    KeyBuffer keys_;
    ToneQueue tones_;
    std::uint64_t random_state_ = 0;
    // The last key poll found nothing, and the program has not looked at the clock since.
    bool idle_at_key_poll_ = false;
};

} // namespace kiln::platform
