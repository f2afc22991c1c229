// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/audio/output_state.h"

#include <algorithm>
#include <iterator>

namespace kiln::audio {

using platform::AudioTimeline;
using platform::Counts;
using platform::ScheduledTone;
using platform::SquareWaveSynthesizer;
using platform::TimerHz;

namespace {

// A pulled device's callback renders in pieces of at most this many frames.
constexpr std::size_t RenderChunkFrames = 1024;
// While the end waits for a pulled device's callback to reach the last tone's tail, it looks
// this often.
constexpr Counts PulledDrainLook = TimerHz * 2 / 1000;

} // namespace

void OutputState::take(std::span<const ScheduledTone> published) {
    const std::lock_guard guard(lock);
    // The program forgets an entry a second after its end, and drops the ones a Silence cuts
    // away, which are its newest: an entry older than all it publishes was forgotten, not cut.
    const std::uint64_t first_published = published.empty() ? newest_id + 1 : published.front().id;
    const Counts played_to = timeline && timeline->anchored() ? timeline->rendering_time() : 0;
    const Counts reach = timeline ? timeline->step_reach() : 0;
    std::erase_if(schedule, [&](const ScheduledTone& entry) {
        return entry.id >= first_published || entry.id <= settled_id ||
               entry.end + reach <= played_to;
    });
    // Only entries that ended long ago could ever exceed the room; keep the newest.
    const std::size_t room = ScheduleCapacity - std::min(ScheduleCapacity, published.size());
    if (schedule.size() > room) {
        schedule.erase(schedule.begin(),
                       schedule.begin() + static_cast<std::ptrdiff_t>(schedule.size() - room));
    }
    if (published.size() > ScheduleCapacity) {
        published = published.last(ScheduleCapacity);
    }
    schedule.insert(schedule.end(), published.begin(), published.end()); // no allocation
    if (!published.empty()) {
        newest_id = std::max(newest_id, published.back().id);
    }
}

Counts OutputState::end_of_sound() const {
    Counts end = 0;
    for (const ScheduledTone& tone : schedule) {
        if (synthesizer.can_sound(tone.frequency_hz)) {
            end = std::max(end, tone.end);
        }
    }
    return end;
}

Counts OutputState::owed_from() const {
    // The first owed entry that can be heard, from the owed entries that lead up to it without
    // a gap (a silent tone or a rest before it, as a tune has them): those keep their lengths.
    // Owed entries before a gap were never heard and are not waited for.
    const auto heard = std::find_if(schedule.begin(), schedule.end(), [this](const auto& entry) {
        return entry.id > settled_id && synthesizer.can_sound(entry.frequency_hz);
    });
    if (heard == schedule.end()) {
        return AudioTimeline::NothingOwed;
    }
    auto from = heard;
    while (from != schedule.begin() && std::prev(from)->id > settled_id &&
           std::prev(from)->end == from->start) {
        --from;
    }
    return from->start;
}

void OutputState::fall_silent(SilenceReason reason) {
    if (!unavailable) {
        unavailable = std::move(reason);
    }
    silent = true;
}

std::optional<SilenceReason> OutputState::why_unavailable() const {
    const std::lock_guard guard(lock);
    return unavailable;
}

Counts DeviceLifecycle::period_counts() const {
    return format_.period_frames * TimerHz / format_.sample_rate_hz;
}

SilenceReason DeviceLifecycle::reason(SilenceReason::Kind kind) const {
    return {kind, device_.name(), ""};
}

bool DeviceLifecycle::stalled(Counts now, Counts limit) const {
    return idle_since_ >= 0 && now - idle_since_ >= limit;
}

DeviceLifecycle::Next DeviceLifecycle::step() {
    Guard guard(state_.lock);
    const Counts now = clock_.now();
    if (!open_) {
        return while_closed(guard, now);
    }
    if (state_.stopping.load()) {
        return while_ending(guard, now);
    }
    return format_.pulled ? while_pulled(guard, now) : while_pushing(guard, now);
}

DeviceLifecycle::Next DeviceLifecycle::while_closed(Guard& guard, Counts now) {
    const bool owed = state_.owed_from() != AudioTimeline::NothingOwed;
    if (state_.stopping.load()) {
        // What is owed at the end is still played, late, unless the program was cut short or
        // the device has only just refused.
        if (!owed || state_.stopping_at_once.load() || now < next_attempt_) {
            return {Next::Kind::Finished, now};
        }
    } else if (!owed) {
        return {Next::Kind::AwaitChange, now + LongestWait};
    } else if (now < next_attempt_) {
        return {Next::Kind::AwaitChange, next_attempt_};
    }
    open_device(guard, now);
    return {Next::Kind::Sleep, now};
}

void DeviceLifecycle::open_device(Guard& guard, Counts now) {
    const std::uint64_t asked_for = state_.newest_id;
    guard.unlock();
    auto opened = device_.open(*this);
    guard.lock();
    if (auto* why = std::get_if<SilenceReason>(&opened)) {
        state_.fall_silent(std::move(*why));
        state_.settled_id = std::max(state_.settled_id, asked_for);
        next_attempt_ = now + RetryInterval;
        return;
    }
    format_ = std::get<DeviceFormat>(opened);
    format_.period_frames = std::max<std::int64_t>(format_.period_frames, 1);
    if (state_.synthesizer.sample_rate_hz() != format_.sample_rate_hz) {
        state_.synthesizer = SquareWaveSynthesizer(format_.sample_rate_hz);
    }
    state_.timeline.emplace(format_.sample_rate_hz, format_.lead,
                            format_.pulled ? AudioTimeline::DriftWindowBlocks : 1,
                            state_.owed_from());
    rendered_.resize(format_.pulled ? RenderChunkFrames
                                    : static_cast<std::size_t>(format_.period_frames));
    pending_.reserve(static_cast<std::size_t>(format_.lead_in_frames + format_.period_frames));
    pending_.assign(format_.pulled ? 0 : static_cast<std::size_t>(format_.lead_in_frames), 0);
    pending_from_ = 0;
    idle_since_ = format_.pulled ? now : -1;
    drain_target_.reset();
    drain_waited_ = false;
    open_ = true;
    state_.silent = false;
    if (format_.pulled) {
        guard.unlock();
        device_.start();
        guard.lock();
    }
}

void DeviceLifecycle::close_device(Guard& guard) {
    state_.settled_id = state_.newest_id;
    open_ = false;
    state_.timeline.reset();
    pending_.clear();
    pending_from_ = 0;
    guard.unlock();
    device_.close();
    guard.lock();
}

void DeviceLifecycle::lose_device(Guard& guard, Counts now, SilenceReason why) {
    state_.fall_silent(std::move(why));
    close_device(guard);
    next_attempt_ = now + RetryInterval;
}

void DeviceLifecycle::render_period(Counts now) {
    platform::AudioTimeline& timeline = *state_.timeline;
    timeline.begin_block(now, state_.schedule);
    state_.synthesizer.render(state_.schedule, timeline.clock(), timeline.next_sample(), rendered_);
    pending_.resize(rendered_.size());
    std::transform(rendered_.begin(), rendered_.end(), pending_.begin(), platform::to_pcm16);
    pending_from_ = 0;
    timeline.advance(static_cast<std::int64_t>(rendered_.size()));
}

bool DeviceLifecycle::write_pending(Guard& guard, Counts now) {
    guard.unlock();
    WriteOutcome outcome = device_.write(std::span(pending_).subspan(pending_from_));
    guard.lock();
    if (outcome.lost) {
        lose_device(guard, now, std::move(*outcome.lost));
        return false;
    }
    pending_from_ += static_cast<std::size_t>(std::clamp<std::int64_t>(
        outcome.frames_taken, 0, static_cast<std::int64_t>(pending_.size() - pending_from_)));
    if (outcome.frames_taken > 0 || all_written()) {
        idle_since_ = -1;
    } else if (idle_since_ < 0) {
        idle_since_ = now;
    }
    if (!all_written() && state_.end_of_sound() + tail() <= state_.timeline->rendering_time() &&
        std::all_of(pending_.begin() + static_cast<std::ptrdiff_t>(pending_from_), pending_.end(),
                    [](std::int16_t sample) { return sample == 0; })) {
        // A device that holds more than it was given room for (a sound server starts a stream
        // late, and then keeps it full) plays everything that late. Silence with nothing after
        // it is not held back for it: dropped, so the next tone comes as soon as it can.
        pending_from_ = pending_.size();
    }
    return true;
}

// A pushed device: a period is written each time the program's clock has passed its end, which
// paces even a device that never blocks (ALSA's null and file devices take a second of sound in
// a millisecond), and a device that blocks in real time (a sound server) is woken no more than
// once a period. An output that woke late renders the periods it owes one after another, as
// far as the device has room for them.
DeviceLifecycle::Next DeviceLifecycle::while_pushing(Guard& guard, Counts now) {
    if (!all_written()) {
        // The device had no room for all of the last period: it plays behind the program's
        // clock by that much, and takes the rest once it has played a period more.
        if (!write_pending(guard, now)) {
            return {Next::Kind::Sleep, now};
        }
        if (stalled(now, StallLimit)) {
            lose_device(guard, now, reason(SilenceReason::Kind::Stalled));
            return {Next::Kind::Sleep, now};
        }
        if (!all_written()) {
            return {Next::Kind::Sleep, now + period_counts()};
        }
    }
    const Counts rendering = state_.timeline->rendering_time();
    if (state_.timeline->anchored() && rendering >= state_.end_of_sound() + tail() + Linger) {
        close_device(guard);
        return {Next::Kind::Sleep, now};
    }
    // The period may be rendered once the program's clock has passed its last sample.
    const Counts due = rendering + period_counts();
    if (state_.timeline->anchored() && now < due) {
        return {Next::Kind::Sleep, due};
    }
    render_period(now);
    if (!write_pending(guard, now)) {
        return {Next::Kind::Sleep, now};
    }
    if (!all_written()) {
        return {Next::Kind::Sleep, now + period_counts()};
    }
    // Written whole: nothing to do before the next period is due.
    return {Next::Kind::Sleep, state_.timeline->rendering_time() + period_counts()};
}

// A pulled device plays by its library's callback; here it is only looked at, when a new tone
// comes and once in a while meanwhile, and closed once nothing is left to hear.
DeviceLifecycle::Next DeviceLifecycle::while_pulled(Guard& guard, Counts now) {
    guard.unlock();
    std::optional<SilenceReason> lost = device_.lost();
    guard.lock();
    if (lost) {
        lose_device(guard, now, std::move(*lost));
        return {Next::Kind::Sleep, now};
    }
    if (stalled(now, StallLimit)) {
        lose_device(guard, now, reason(SilenceReason::Kind::Stalled));
        return {Next::Kind::Sleep, now};
    }
    const platform::AudioTimeline& timeline = *state_.timeline;
    const Counts close_at = state_.end_of_sound() + tail() + Linger;
    const Counts rendering = timeline.anchored() ? timeline.rendering_time() : now - format_.lead;
    if (timeline.anchored() && rendering >= close_at) {
        close_device(guard);
        return {Next::Kind::Sleep, now};
    }
    // Looked at again once the callback may have rendered past the last tone and the linger,
    // when a stall would be due, and meanwhile each retry interval, so that a device that went
    // away is let go about as soon as a pushed one would be.
    return {Next::Kind::AwaitChange,
            std::min({now + std::max(close_at - rendering, period_counts()),
                      idle_since_ + StallLimit, now + RetryInterval})};
}

// The end: render on until the program's clock at the end (tones beyond it are cut), plus the
// last step's tail; let the device play what it holds; close it. However late the output is,
// what is due is played: a device that takes it at once takes it all, one that plays in real
// time has as long as it lasts and DrainLimit more (a signal's end allows it only DrainLimit),
// and one that takes nothing for DrainLimit is closed.
DeviceLifecycle::Next DeviceLifecycle::while_ending(Guard& guard, Counts now) {
    platform::AudioTimeline& timeline = *state_.timeline;
    if (!drain_target_) {
        drain_target_ = std::min(state_.end_of_sound(), now) + tail();
        const Counts from = timeline.anchored() ? timeline.rendering_time()
                                                : std::min(now - format_.lead, state_.owed_from());
        const Counts left = state_.stopping_at_once.load() ? 0 : *drain_target_ - from;
        drain_deadline_ = now + std::max<Counts>(left, 0) + DrainLimit;
    }
    const bool rendered_enough = timeline.anchored() && timeline.rendering_time() >= *drain_target_;
    if (!format_.pulled) {
        if (all_written() && !rendered_enough) {
            render_period(now);
        }
        if (!all_written()) {
            if (!write_pending(guard, now)) {
                return {Next::Kind::Sleep, now};
            }
            if (all_written()) {
                return {Next::Kind::Sleep, now};
            }
            // Judged only when the device has just been offered sound: an output that was
            // itself held up finds a device that takes at once still taking.
            if (now >= drain_deadline_ || stalled(now, DrainLimit)) {
                close_device(guard);
                return {Next::Kind::Sleep, now};
            }
            return {Next::Kind::Sleep, std::min(now + period_counts(), drain_deadline_)};
        }
    } else if (!rendered_enough) {
        if (now >= drain_deadline_ || stalled(now, DrainLimit)) {
            close_device(guard);
            return {Next::Kind::Sleep, now};
        }
        return {Next::Kind::Sleep, std::min(now + PulledDrainLook, drain_deadline_)};
    }
    if (!drain_waited_) {
        drain_waited_ = true;
        guard.unlock();
        const Counts held = device_.delay();
        guard.lock();
        return {Next::Kind::Sleep, std::min(now + std::max<Counts>(held, 0), drain_deadline_)};
    }
    close_device(guard);
    return {Next::Kind::Sleep, now};
}

void DeviceLifecycle::fill(std::span<std::int16_t> out) {
    const std::lock_guard guard(state_.lock);
    if (!state_.timeline) {
        std::fill(out.begin(), out.end(), std::int16_t{0});
        return;
    }
    platform::AudioTimeline& timeline = *state_.timeline;
    const Counts now = clock_.now();
    idle_since_ = now;
    timeline.begin_block(now, state_.schedule);
    while (!out.empty()) {
        const std::size_t piece = std::min(out.size(), rendered_.size());
        const std::span<float> samples(rendered_.data(), piece);
        state_.synthesizer.render(state_.schedule, timeline.clock(), timeline.next_sample(),
                                  samples);
        if (std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; })) {
            // Silence, most of the time: no conversion to pay for.
            std::fill_n(out.begin(), piece, std::int16_t{0});
        } else {
            std::transform(samples.begin(), samples.end(), out.begin(), platform::to_pcm16);
        }
        timeline.advance(static_cast<std::int64_t>(piece));
        out = out.subspan(piece);
    }
}

} // namespace kiln::audio
