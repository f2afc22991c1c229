// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/sound/audio_timeline.h"

#include <algorithm>

namespace kiln::platform {

AudioTimeline::AudioTimeline(int sample_rate_hz, Counts lead, int window_blocks, Counts owed_from)
    : lead_(lead), window_blocks_(std::clamp(window_blocks, 1, DriftWindowBlocks)),
      owed_from_(owed_from), clock_{sample_rate_hz, 0} {}

Counts AudioTimeline::step_reach() const {
    return static_cast<Counts>(SquareWaveSynthesizer::StepHalfWidth + 1) * TimerHz /
           clock_.sample_rate_hz;
}

void AudioTimeline::begin_block(Counts now, std::span<const ScheduledTone> schedule) {
    if (!anchored_) {
        clock_.anchor = std::min(now - lead_, owed_from_);
        next_sample_ = 0;
        anchored_ = true;
        return;
    }
    recent_[static_cast<std::size_t>(recent_next_)] = lateness(now);
    recent_next_ = (recent_next_ + 1) % window_blocks_;
    recent_count_ = std::min(recent_count_ + 1, window_blocks_);
    if (recent_count_ < window_blocks_) {
        return;
    }
    const Counts least = *std::min_element(recent_.begin(), recent_.begin() + window_blocks_);
    const Counts rendering = rendering_time();
    Counts move = 0;
    if (least > DriftLimit) {
        move = std::min(least, room_ahead(schedule, rendering));
    } else if (least < -DriftLimit) {
        move = -std::min(-least, room_behind(schedule, rendering));
    }
    if (move != 0) {
        clock_.anchor += move;
        for (Counts& late : recent_) {
            late -= move;
        }
        ++move_count_;
    }
}

// The schedule is in order of start and its entries follow each other without overlapping, so
// the first entry not yet over is the one that bounds either move.
Counts AudioTimeline::room_ahead(std::span<const ScheduledTone> schedule, Counts rendering) const {
    const Counts reach = step_reach();
    for (const ScheduledTone& entry : schedule) {
        if (entry.end + reach <= rendering) {
            continue;
        }
        return std::max<Counts>(entry.start - reach - rendering, 0);
    }
    return NothingOwed;
}

Counts AudioTimeline::room_behind(std::span<const ScheduledTone> schedule, Counts rendering) const {
    const Counts reach = step_reach();
    Counts room = NothingOwed;
    for (const ScheduledTone& entry : schedule) {
        if (entry.start - reach >= rendering) {
            break; // not begun: a move back only delays it
        }
        room = std::max<Counts>(rendering - (entry.end + reach), 0);
    }
    return room;
}

} // namespace kiln::platform
