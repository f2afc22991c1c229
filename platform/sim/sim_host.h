// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/host.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kiln::platform::sim {

// A key the script presses at a virtual time.
struct ScriptedKey {
    Counts at = 0;
    PcKey key;
};

// Something that happens outside the program at a virtual time: another copy of it saves,
// a person edits the data file.
struct ScriptedEvent {
    Counts at = 0;
    std::function<void()> happen;
};

// Thrown out of a wait when the script has run to its end: the program would wait past the
// time the test asked to run until.
struct SimulationEnd {};

// The simulated platform: a virtual clock that jumps to the next deadline or key at once,
// scripted keys, a screen history and a tone log. A whole run of the program takes
// milliseconds and gives the same result every time.
class SimHost final : public Host, public SoundSink {
public:
    struct Options {
        LocalTime start_time{2026, 12, 22, 12 * 3600.0}; // the wall clock at virtual time 0
        std::vector<ScriptedKey> keys;                   // in order of time
        Counts run_until = 60 * TimerHz;
        // Times at which to keep the screen as the user saw it, for screen_at.
        std::vector<Counts> snapshot_times;
        std::vector<ScriptedEvent> events; // in order of time
        // The machine has no sound device: every tone goes unheard.
        bool silent = false;
    };

    explicit SimHost(Options options);

    Counts now() override { return now_; }
    void present(const TextScreen& screen) override;
    void wait(Counts deadline, Wake wake, KeyBuffer& keys) override;
    LocalTime local_time() override;
    void ring_bell() override { bells_.push_back(now_); }
    void publish(std::span<const ScheduledTone> schedule) override;
    bool silent() const override { return options_.silent; }

    // Every tone that sounded or is still queued, in the order added, with its real start
    // and end (a tone cut short ends where it was cut; dropped tones are not listed).
    std::vector<ScheduledTone> tone_log() const;
    // The screen as the user saw it at one of the snapshot times: the last one presented at
    // or before it.
    const TextScreen& screen_at(Counts time) const;
    // When the terminal's bell was rung.
    const std::vector<Counts>& bells() const { return bells_; }

private:
    void deliver_keys(KeyBuffer& keys);
    void advance_to(Counts time);

    Options options_;
    std::vector<ScriptedKey> keys_;
    std::size_t next_key_ = 0;
    std::size_t next_event_ = 0;
    Counts now_ = 0;
    TextScreen presented_;
    std::map<Counts, TextScreen> snapshots_;
    std::map<std::uint64_t, ScheduledTone> tone_log_;
    std::vector<Counts> bells_;
};

// A screen in the form of the golden files: this legend, then three blocks of 25 lines of 80
// cells, each under its name: "glyphs" (UTF-8), "foreground" and "background" (one hex digit a
// cell), so that a person sees the colours' shapes as they see the text.
inline constexpr const char* ScreenDumpLegend =
    "# Kiln screen: 25 rows of glyphs, then each cell's foreground and its background colour.\n"
    "# 0 black  1 blue  2 green  3 cyan  4 red  5 magenta  6 brown  7 light grey  8 dark grey\n"
    "# 9 light blue  A light green  B light cyan  C light red  D light magenta  E yellow  F white\n"
    "# A background of 8 to F is the background 0 to 7 under a blinking foreground.\n";
std::string dump_screen(const TextScreen& screen);

} // namespace kiln::platform::sim
