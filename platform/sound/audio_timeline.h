// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/clock.h"
#include "platform/sound/synthesizer.h"
#include "platform/sound/tone_queue.h"

#include <array>
#include <cstdint>
#include <limits>
#include <span>

namespace kiln::platform {

// Keeps an audio output's sample clock tied to the program's timer clock.
//
// The program schedules tones at its own "now"; the output renders block after block, a lead
// behind the program, so that a tone scheduled "now" is already in the schedule when the
// output reaches it and is not cut at its front. The first block starts a lead behind the
// program's clock, or earlier, at the first entry the output still owes the listener: an
// output that opened late (its thread woke late, the device took a while to open) plays that
// entry from its start, late.
//
// Late, never short: whatever holds the output up (a thread that woke late, a device that ran
// dry and started again), every sample of every entry is rendered in turn, so each tone and
// each rest keeps its length to the sample. The output catches up with the program's clock
// only across time that no entry covers, the gap between one entry's last band-limited step
// and the next one's first, and there by as much as that silence allows: a tone that follows
// a gap is heard on time again, one that follows another directly comes as late as the
// output is. Where nothing follows, the whole lateness goes.
//
// The other way, a sound card's clock that runs fast, or callbacks that come in bursts (the
// last block of a burst is rendered earliest, relative to the program), would render ahead
// of the program and cut a new tone's front; such an output is held back the same way, by
// repeating silence where no entry is. Where callbacks come in bursts, the lateness of each of
// the last few blocks is kept and the smallest, the block most ahead, decides either move.
class AudioTimeline {
public:
    // How far either way the output may stray before the clock is moved: well below any change
    // of timing a listener notices, and about a period, the grain of an output that writes a
    // period at a time.
    static constexpr Counts DriftLimit = TimerHz * 5 / 1000;
    // Blocks over which the lateness of an output paced by callbacks is measured: long enough
    // to see a whole burst of them.
    static constexpr int DriftWindowBlocks = 32;
    // No entry owed: the first block starts a lead behind the program.
    static constexpr Counts NothingOwed = std::numeric_limits<Counts>::max();

    // `window_blocks`: 1 for an output that renders only once the program's clock has passed
    // a block's end (it is never ahead), DriftWindowBlocks (at most) for one that callbacks
    // pace.
    // `owed_from`: the start of the first entry the output still has to play.
    AudioTimeline(int sample_rate_hz, Counts lead, int window_blocks,
                  Counts owed_from = NothingOwed);

    // Called before rendering each block, at timer time `now`, with the schedule as the
    // output holds it (in order of start). Allocates nothing.
    void begin_block(Counts now, std::span<const ScheduledTone> schedule);
    // After rendering `frames` samples from next_sample().
    void advance(std::int64_t frames) { next_sample_ += frames; }

    bool anchored() const { return anchored_; }
    const SampleClock& clock() const { return clock_; }
    std::int64_t next_sample() const { return next_sample_; }
    // The timer time of the next sample to be rendered.
    Counts rendering_time() const { return clock_.time_of(next_sample_); }
    // How far the next sample is behind where it would be on time (negative: ahead).
    Counts lateness(Counts now) const { return now - lead_ - rendering_time(); }
    // How far a tone's band-limited steps reach either side of its start and end.
    Counts step_reach() const;
    // How many times the sample clock was moved after the first block.
    int move_count() const { return move_count_; }

private:
    // How far the clock may move forward (skipping silence) or back (repeating it) from the
    // rendering time without touching any entry.
    Counts room_ahead(std::span<const ScheduledTone> schedule, Counts rendering) const;
    Counts room_behind(std::span<const ScheduledTone> schedule, Counts rendering) const;

    Counts lead_;
    int window_blocks_;
    Counts owed_from_;
    SampleClock clock_;
    bool anchored_ = false;
    std::int64_t next_sample_ = 0;
    // The lateness of the last window_blocks_ blocks, as if the clock had always stood where
    // it stands now.
    std::array<Counts, DriftWindowBlocks> recent_{};
    int recent_count_ = 0;
    int recent_next_ = 0;
    int move_count_ = 0;
};

} // namespace kiln::platform
