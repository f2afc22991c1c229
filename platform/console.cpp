// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/console.h"

#include "core/run_time_error.h"
#include "platform/sound/music_string.h"

#include <cmath>
#include <cstdio>

namespace kiln::platform {

namespace {

// 86400 seconds is one day, which Console::delay turns into 1573040 ticks.
constexpr double LongestDelaySeconds = 86400;
constexpr int BeepHz = 800;
constexpr double BeepTicks = 4.5;
constexpr std::int64_t BeepWaitTicks = 8;
// Music string hands control back this close to the end of the tune's last note.
constexpr Counts MusicReturnLead = 10 * CountsPerToneStep;

// SplitMix64: small, fast and uniform enough for drawing tones.
std::uint64_t next_random(std::uint64_t& state) {
    // Unsigned overflow wraps here, and the odd step takes the state through all 2^64 values
    // before it repeats, so any seed will do, zero included.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

} // namespace

Console::Console(Host& host, SoundSink& sound) : host_(host), sound_(sound) {}

std::string Console::read_key() {
    poll_keys();
    const auto key = keys_.pop();
    return key ? key->text() : std::string();
}

bool Console::key_ready() {
    poll_keys();
    return !keys_.empty();
}

// The first poll that finds no key waits at most until the next tick starts. If that brought
// nothing and the next poll follows without the clock being read in between, it waits with no
// deadline, so a loop that only polls for keys sleeps until one comes. now() and local_time()
// clear the flag, because a program watching the time must get control back at each tick.
void Console::poll_keys() {
    if (!keys_.empty()) {
        idle_at_key_poll_ = false;
        return;
    }
    const Counts deadline = idle_at_key_poll_ ? NoDeadline : tick_start(tick_of(host_.now()) + 1);
    sleep_until(deadline, Host::Wake::OnKeyOrDeadline);
    idle_at_key_poll_ = keys_.empty();
}

Counts Console::now() {
    idle_at_key_poll_ = false;
    return host_.now();
}

LocalTime Console::local_time() {
    idle_at_key_poll_ = false;
    return host_.local_time();
}

std::string Console::upper_case(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

void Console::delay(double seconds) {
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(seconds >= 0 && seconds <= LongestDelaySeconds)) {
        throw RunTimeError(error::IllegalFunctionCall, FailSite::ConsoleDelay);
    }
    // A delay is a whole number of tick changes: 0.1 s is 1.82 ticks, so 2 changes, and anything
    // under about 0.027 s rounds to none and returns at once.
    wait_for_tick_changes(std::llround(seconds * DelayTicksPerSecond));
}

std::int64_t Console::tick_count() {
    return tick_of(now());
}

void Console::seed() {
    // Whole ticks since midnight, so two seeds within the same tick start the same sequence.
    const auto tick_of_day =
        static_cast<std::uint64_t>(local_time().seconds_since_midnight * TickHz);
    random_state_ = tick_of_day;
}

float Console::random_number() {
    // The top 24 bits make a single in [0, 1) with every value equally likely.
    return static_cast<float>(next_random(random_state_) >> 40) * 0x1p-24f;
}

std::string Console::date() {
    const LocalTime now = local_time();
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", now.month % 100, now.day % 100,
                  now.year % 10000);
    return text;
}

void Console::tone(int frequency_hz, double duration_ticks) {
    if (!(duration_ticks >= 0 && duration_ticks <= LongestToneTicks)) {
        throw RunTimeError(error::IllegalFunctionCall, FailSite::ToneDuration);
    }
    // A zero length ends here, ahead of the frequency check, so it is accepted with any frequency.
    if (duration_ticks == 0) {
        tones_.stop_sounding(now());
        publish();
        return;
    }
    if (frequency_hz < LowestToneHz || frequency_hz > HighestToneHz) {
        throw RunTimeError(error::IllegalFunctionCall, FailSite::ToneFrequency);
    }
    queue_tone(frequency_hz, tone_length(duration_ticks));
}

Counts Console::tone_length(double duration_ticks) {
    // Rounds to the nearest 1/32 tick but never to nothing: 4.5 ticks give 144 steps, while 0.01
    // tick rounds to 0 and is raised to 1.
    return std::max<std::int64_t>(1, std::llround(duration_ticks * 32)) * CountsPerToneStep;
}

void Console::music_string(std::string_view notes) {
    for (const MusicNote& note : parse_music_string(notes)) {
        queue_tone(note.frequency_hz, note.sound);
        if (note.silence > 0) {
            queue_tone(0, note.silence);
        }
    }
    // Returns when 10/32 tick, about 17 ms, or less is left, so a following tune can be queued
    // before this one runs out. The end and the clock are read again after each wait, so waking
    // early does no harm.
    while (tones_.end_of_sound(now()) - now() > MusicReturnLead) {
        sleep_until(tones_.end_of_sound(now()) - MusicReturnLead, Host::Wake::AtDeadline);
    }
}

void Console::beep() {
    queue_tone(BeepHz, std::llround(BeepTicks * 32) * CountsPerToneStep);
    // Where the speaker cannot sound it, the terminal's bell shows it instead. The sound output
    // may learn that only as it tries the device for this very tone, so until the bell has rung
    // the wait looks again at every tick.
    bool rung = false;
    // Taken after queue_tone, which may itself have waited for room, so the 8 ticks count from
    // when the beep was queued.
    const std::int64_t target = tick_count() + BeepWaitTicks;
    for (std::int64_t tick = tick_count(); tick < target; tick = tick_count()) {
        if (!rung && sound_.silent()) {
            host_.present(screen_);
            host_.ring_bell();
            rung = true;
        }
        sleep_until(tick_start(rung ? target : tick + 1), Host::Wake::AtDeadline);
    }
}

void Console::silence() {
    tones_.silence(now());
    publish();
}

void Console::program_end() {
    // Lets the queued tones play out before silence() clears what is left.
    for (Counts time = now(); tones_.end_of_queue(time) > time; time = now()) {
        sleep_until(tones_.end_of_queue(time), Host::Wake::AtDeadline);
    }
    silence();
    host_.present(screen_);
}

// The waits here all pass through this method, so the screen is shown before the program blocks.
// Keys that arrive meanwhile land in keys_, where poll_keys() looks for them.
void Console::sleep_until(Counts deadline, Host::Wake wake) {
    host_.present(screen_);
    host_.wait(deadline, wake, keys_);
}

void Console::wait_for_tick_changes(std::int64_t changes) {
    // Counts tick boundaries, not elapsed time: the first may be just ahead, so 2 changes last
    // between one and two ticks.
    const std::int64_t target = tick_count() + changes;
    while (tick_count() < target) {
        sleep_until(tick_start(target), Host::Wake::AtDeadline);
    }
}

void Console::queue_tone(int frequency_hz, Counts duration) {
    // The queue holds 32 waiting tones; the caller waits until the oldest begins.
    for (Counts time = now(); tones_.waiting(time) >= ToneQueue::MaxWaiting; time = now()) {
        sleep_until(tones_.oldest_waiting_start(time), Host::Wake::AtDeadline);
    }
    // The clock is read afresh, since the loop above may have slept.
    tones_.add(frequency_hz, duration, now());
    publish();
}

// Must follow every change to tones_, as the sink plays from the schedule handed over here.
void Console::publish() {
    sound_.publish(tones_.schedule());
}

} // namespace kiln::platform
