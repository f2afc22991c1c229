// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/sim/sim_host.h"

#include "platform/code_page_437.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace kiln::platform::sim {

SimHost::SimHost(Options options) : options_(std::move(options)) {
    // In time order; keys scripted for the same moment keep the script's order, each going in
    // after those already there. (A script is a handful of keys; std::stable_sort would do
    // the same, but the libstdc++ 12 one trips clang 19's deprecation of the temporary buffer.)
    keys_.reserve(options_.keys.size());
    for (const ScriptedKey& key : options_.keys) {
        const auto later =
            std::upper_bound(keys_.begin(), keys_.end(), key.at,
                             [](Counts at, const ScriptedKey& placed) { return at < placed.at; });
        keys_.insert(later, key);
    }
}

void SimHost::present(const TextScreen& screen) {
    if (screen.generation() != presented_.generation() ||
        screen.cursor_row() != presented_.cursor_row() ||
        screen.cursor_column() != presented_.cursor_column()) {
        presented_ = screen;
    }
}

// Moves the virtual clock on; the snapshots passed on the way keep the screen last shown, and
// what the script has happen meanwhile happens.
void SimHost::advance_to(Counts time) {
    for (Counts at : options_.snapshot_times) {
        if (at >= now_ && at < time) {
            snapshots_[at] = presented_;
        }
    }
    now_ = time;
    while (next_event_ < options_.events.size() && options_.events[next_event_].at <= now_) {
        options_.events[next_event_++].happen();
    }
}

void SimHost::wait(Counts deadline, Wake wake, KeyBuffer& keys) {
    deliver_keys(keys);
    if (wake == Wake::OnKeyOrDeadline && !keys.empty()) {
        return;
    }
    Counts next = std::max(deadline, now_);
    if (wake == Wake::OnKeyOrDeadline && next_key_ < keys_.size()) {
        next = std::min(next, std::max(keys_[next_key_].at, now_));
    }
    if (next > options_.run_until) {
        advance_to(options_.run_until + 1);
        now_ = options_.run_until;
        throw SimulationEnd{};
    }
    advance_to(next);
    deliver_keys(keys);
}

void SimHost::deliver_keys(KeyBuffer& keys) {
    while (next_key_ < keys_.size() && keys_[next_key_].at <= now_) {
        keys.push(keys_[next_key_].key); // a full buffer drops it, as the PC's does
        ++next_key_;
    }
}

LocalTime SimHost::local_time() {
    LocalTime time = options_.start_time;
    time.seconds_since_midnight =
        std::fmod(time.seconds_since_midnight + counts_to_seconds(now_), 86400.0);
    return time;
}

void SimHost::publish(std::span<const ScheduledTone> schedule) {
    std::set<std::uint64_t> present_ids;
    for (const ScheduledTone& tone : schedule) {
        tone_log_[tone.id] = tone;
        present_ids.insert(tone.id);
    }
    // An entry that left the schedule before it began was dropped and never sounded; one
    // that left after it began was pruned (or cut) and stays in the log as it was last seen.
    for (auto it = tone_log_.begin(); it != tone_log_.end();) {
        if (!present_ids.contains(it->first) && it->second.start >= now_) {
            it = tone_log_.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<ScheduledTone> SimHost::tone_log() const {
    std::vector<ScheduledTone> log;
    for (const auto& [id, tone] : tone_log_) {
        if (tone.end > tone.start) {
            log.push_back(tone);
        }
    }
    return log;
}

const TextScreen& SimHost::screen_at(Counts time) const {
    const auto snapshot = snapshots_.find(time);
    if (snapshot == snapshots_.end()) {
        // Past the end of the run the screen stays as it was last shown.
        return presented_;
    }
    return snapshot->second;
}

std::string dump_screen(const TextScreen& screen) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out = ScreenDumpLegend;
    out += "glyphs\n";
    for (int row = 1; row <= TextScreen::Rows; ++row) {
        for (int column = 1; column <= TextScreen::Columns; ++column) {
            append_utf8(out, code_page_437_to_unicode(screen.cell(row, column).code));
        }
        out += '\n';
    }
    // The attribute byte's two halves, one block under the other: bits 0-3 the foreground,
    // bits 4-7 the background with the blink bit on top.
    const auto attribute_half = [&](const char* name, int shift) {
        out += name;
        out += '\n';
        for (int row = 1; row <= TextScreen::Rows; ++row) {
            for (int column = 1; column <= TextScreen::Columns; ++column) {
                out += Hex[(screen.cell(row, column).attribute.value >> shift) & 0x0F];
            }
            out += '\n';
        }
    };
    attribute_half("foreground", 0);
    attribute_half("background", 4);
    return out;
}

} // namespace kiln::platform::sim
