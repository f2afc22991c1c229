// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "app/program.h"
#include "platform/console.h"
#include "platform/sim/sim_host.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Whole runs of the program on the simulated platform: a key script in, screens, tones and
// the data file out.
namespace kiln::app::scenario {

using platform::Counts;
using platform::PcKey;

constexpr Counts seconds(double value) {
    return platform::seconds_to_counts(value);
}
constexpr Counts ticks(double value) {
    return static_cast<Counts>(value * static_cast<double>(platform::CountsPerTick));
}

inline constexpr PcKey Space = PcKey::character(' ');
inline constexpr PcKey Escape = PcKey::character(27);
inline constexpr PcKey Up = PcKey::extended(platform::scan::Up);
inline constexpr PcKey Down = PcKey::extended(platform::scan::Down);
inline constexpr PcKey AltH = PcKey::extended(platform::scan::AltH);
inline constexpr PcKey Delete = PcKey::extended(platform::scan::Delete);
constexpr PcKey key(char c) {
    return PcKey::character(static_cast<std::uint8_t>(c));
}

// Keys at virtual times, and the times at which to look at the screen.
struct Script {
    std::vector<platform::sim::ScriptedKey> keys;
    std::vector<Counts> looks;
    std::vector<platform::sim::ScriptedEvent> events;
    Counts run_until = seconds(60);
    platform::LocalTime start_time{2026, 12, 22, 12 * 3600.0};

    Script& press(Counts at, PcKey pressed) {
        keys.push_back({at, pressed});
        return *this;
    }
    Script& look(Counts at) {
        looks.push_back(at);
        return *this;
    }
    // At `at`, something outside the program happens (in order of time).
    Script& meanwhile(Counts at, std::function<void()> happen) {
        events.push_back({at, std::move(happen)});
        return *this;
    }
};

class ProgramRun {
public:
    // Plays the script through the whole program, in `folder` for its data file.
    ProgramRun(const Script& script, const std::filesystem::path& folder = {});
    // The same on `data_file`, such as the simulated host's in-memory twin of the file.
    ProgramRun(const Script& script, std::shared_ptr<files::DataFile> data_file);

    int status() const { return status_; } // -1 when the script ran out first
    platform::sim::SimHost& host() { return *host_; }
    const platform::TextScreen& screen() const { return console_->screen(); }
    const platform::TextScreen& screen_at(Counts at) const { return host_->screen_at(at); }
    std::vector<platform::ScheduledTone> tones() const { return host_->tone_log(); }
    // The tones (not the rests) that began at or after `from`.
    std::vector<platform::ScheduledTone> tones_after(Counts from) const;

private:
    std::unique_ptr<platform::sim::SimHost> host_;
    std::unique_ptr<platform::Console> console_;
    int status_ = -1;
};

// When the scenarios press the key that ends the intro's wait, well after the tune.
inline constexpr Counts Begin = seconds(3);

// Whether the editor's main screen is shown (its value display).
bool on_main_screen(const platform::TextScreen& screen);

// The text of a row (code page 437 codes), trailing blanks removed.
std::string row_text(const platform::TextScreen& screen, int row);
// The text of a row from `column` up to the row's end, trailing blanks removed.
std::string text_from(const platform::TextScreen& screen, int row, int column);
// The word (a number, say) that starts at or after `column`: the cells up to the next blank,
// leading blanks skipped.
std::string word_at(const platform::TextScreen& screen, int row, int column);
// Compares the screen with tests/golden/<edition>/<name>.screen (the form of
// platform::sim::dump_screen: glyphs, foreground and background colours, one character a
// cell); KILN_UPDATE_GOLDEN=1 writes the file instead, for a person to read and check before
// it is committed.
void expect_golden(const std::string& name, const platform::TextScreen& screen);

// A temporary folder, removed with everything in it at the end of the test.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::filesystem::path& path() const { return path_; }
    std::string read(const std::string& name) const;
    void write(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path path_;
};

} // namespace kiln::app::scenario
