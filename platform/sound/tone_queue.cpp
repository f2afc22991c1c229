// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/sound/tone_queue.h"

#include <algorithm>

namespace kiln::platform {

namespace {

bool sounding_at(const ScheduledTone& entry, Counts now) {
    return entry.start <= now && now < entry.end;
}

} // namespace

void ToneQueue::add(int frequency_hz, Counts duration, Counts now) {
    // A zero-length entry would never be heard and would only confuse the count of waiting
    // tones, so it is not queued at all.
    if (duration <= 0) {
        return;
    }
    prune(now);
    const Counts start = entries_.empty() ? now : std::max(now, entries_.back().end);
    entries_.push_back(ScheduledTone{next_id_++, start, start + duration, frequency_hz});
}

std::size_t ToneQueue::waiting(Counts now) const {
    return static_cast<std::size_t>(std::count_if(
        entries_.begin(), entries_.end(), [now](const ScheduledTone& e) { return e.start > now; }));
}

Counts ToneQueue::oldest_waiting_start(Counts now) const {
    const auto oldest = std::find_if(entries_.begin(), entries_.end(),
                                     [now](const ScheduledTone& e) { return e.start > now; });
    return oldest == entries_.end() ? now : oldest->start;
}

void ToneQueue::stop_sounding(Counts now) {
    auto sounding = std::find_if(entries_.begin(), entries_.end(),
                                 [now](const ScheduledTone& e) { return sounding_at(e, now); });
    if (sounding == entries_.end()) {
        return;
    }
    sounding->end = now;
    // The waiting entries keep their lengths and close up behind the cut, so the next one
    // starts at once, as the PC's queue went straight on to its next note.
    Counts next_start = now;
    for (auto waiting = std::next(sounding); waiting != entries_.end(); ++waiting) {
        const Counts duration = waiting->end - waiting->start;
        waiting->start = next_start;
        waiting->end = next_start + duration;
        next_start = waiting->end;
    }
    // An entry cut at its very start never sounded: forget it rather than keep an empty one.
    if (sounding->start == sounding->end) {
        entries_.erase(sounding);
    }
}

void ToneQueue::silence(Counts now) {
    for (auto& entry : entries_) {
        if (sounding_at(entry, now)) {
            entry.end = now;
        }
    }
    std::erase_if(entries_, [now](const ScheduledTone& e) { return e.start >= now; });
}

Counts ToneQueue::end_of_sound(Counts now) const {
    const auto last_tone = std::find_if(entries_.rbegin(), entries_.rend(),
                                        [](const ScheduledTone& e) { return e.frequency_hz != 0; });
    return last_tone == entries_.rend() ? now : std::max(now, last_tone->end);
}

Counts ToneQueue::end_of_queue(Counts now) const {
    return entries_.empty() ? now : std::max(now, entries_.back().end);
}

void ToneQueue::prune(Counts now) {
    std::erase_if(entries_, [now](const ScheduledTone& e) { return e.end + Retention < now; });
}

} // namespace kiln::platform
