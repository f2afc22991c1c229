// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/audio/output_state.h"

#include <algorithm>

namespace kiln::audio {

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
    // Only entries that ended long ago could ever exceed the room; keep the newest.
    if (published.size() > ScheduleCapacity) {
        published = published.last(ScheduleCapacity);
    }
    const std::lock_guard guard(lock);
    schedule.assign(published.begin(), published.end()); // within capacity: no allocation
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

void OutputState::note_unavailable(std::string reason) {
    const std::lock_guard guard(lock);
    if (!unavailable) {
        unavailable = std::move(reason);
    }
}

std::optional<std::string> OutputState::why_unavailable() const {
    const std::lock_guard guard(lock);
    return unavailable;
}

Counts DeviceLifecycle::tail() const {
    return static_cast<Counts>(SquareWaveSynthesizer::StepHalfWidth + 1) * TimerHz /
           state_.synthesizer.sample_rate_hz();
}

Counts DeviceLifecycle::period_counts() const {
    return format_.period_frames * TimerHz / format_.sample_rate_hz;
}

DeviceLifecycle::Next DeviceLifecycle::step() {
    std::unique_lock guard(state_.lock);
    const Counts now = clock_.now();
    if (!open_) {
        return while_closed(guard, now);
    }
    if (state_.stopping.load()) {
        return while_ending(guard, now);
    }
    return format_.pulled ? while_pulled(guard, now) : while_pushing(guard, now);
}

DeviceLifecycle::Next DeviceLifecycle::while_closed(std::unique_lock<std::mutex>& guard,
                                                    Counts now) {
    if (state_.stopping.load()) {
        return {Next::Kind::Finished, now};
    }
    if (state_.end_of_sound() <= now || state_.newest_id == attempted_id_) {
        return {Next::Kind::AwaitChange, now + LongestWait};
    }
    if (now < next_attempt_) {
        return {Next::Kind::AwaitChange, next_attempt_};
    }
    open_device(guard, now);
    return {Next::Kind::Sleep, now};
}

void DeviceLifecycle::open_device(std::unique_lock<std::mutex>& guard, Counts now) {
    guard.unlock();
    auto opened = device_.open(*this);
    guard.lock();
    if (auto* why = std::get_if<std::string>(&opened)) {
        if (!state_.unavailable) {
            state_.unavailable = std::move(*why);
        }
        attempted_id_ = state_.newest_id;
        next_attempt_ = now + RetryInterval;
        return;
    }
    format_ = std::get<DeviceFormat>(opened);
    format_.period_frames = std::max<std::int64_t>(format_.period_frames, 1);
    if (state_.synthesizer.sample_rate_hz() != format_.sample_rate_hz) {
        state_.synthesizer = SquareWaveSynthesizer(format_.sample_rate_hz);
    }
    state_.timeline.emplace(format_.sample_rate_hz, format_.lead);
    rendered_.resize(format_.pulled ? RenderChunkFrames
                                    : static_cast<std::size_t>(format_.period_frames));
    pending_.reserve(static_cast<std::size_t>(format_.lead_in_frames + format_.period_frames));
    pending_.assign(format_.pulled ? 0 : static_cast<std::size_t>(format_.lead_in_frames), 0);
    pending_from_ = 0;
    taking_nothing_since_ = -1;
    checked_id_ = state_.newest_id;
    open_ = true;
    if (format_.pulled) {
        guard.unlock();
        device_.start();
        guard.lock();
    }
}

void DeviceLifecycle::close_device(std::unique_lock<std::mutex>& guard) {
    guard.unlock();
    device_.close();
    guard.lock();
    open_ = false;
    state_.timeline.reset();
    pending_.clear();
    pending_from_ = 0;
}

void DeviceLifecycle::lose_device(std::unique_lock<std::mutex>& guard, Counts now,
                                  std::string reason) {
    if (!state_.unavailable) {
        state_.unavailable = std::move(reason);
    }
    close_device(guard);
    // The tones go on silently; the next one tries the device again.
    attempted_id_ = state_.newest_id;
    next_attempt_ = now + RetryInterval;
}

void DeviceLifecycle::render_period(Counts now) {
    platform::AudioTimeline& timeline = *state_.timeline;
    timeline.begin_block(now, state_.schedule, state_.synthesizer);
    state_.synthesizer.render(state_.schedule, timeline.clock(), timeline.next_sample(), rendered_);
    pending_.resize(rendered_.size());
    std::transform(rendered_.begin(), rendered_.end(), pending_.begin(), platform::to_pcm16);
    pending_from_ = 0;
    timeline.advance(static_cast<std::int64_t>(rendered_.size()));
}

bool DeviceLifecycle::write_pending(std::unique_lock<std::mutex>& guard, Counts now,
                                    bool restarted) {
    guard.unlock();
    WriteOutcome outcome = device_.write(std::span(pending_).subspan(pending_from_));
    guard.lock();
    if (outcome.lost) {
        lose_device(guard, now, std::move(*outcome.lost));
        return false;
    }
    pending_from_ += static_cast<std::size_t>(std::clamp<std::int64_t>(
        outcome.frames_taken, 0, static_cast<std::int64_t>(pending_.size() - pending_from_)));
    if (outcome.restarted && !restarted) {
        // What was due meanwhile is late, not lost; the sample clock goes on where it was.
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(pending_from_));
        pending_.insert(pending_.begin(), static_cast<std::size_t>(format_.lead_in_frames), 0);
        pending_from_ = 0;
        return write_pending(guard, now, true); // at once: the device has run dry
    }
    if (!all_written() && state_.end_of_sound() + tail() <= state_.timeline->rendering_time() &&
        std::all_of(pending_.begin() + static_cast<std::ptrdiff_t>(pending_from_), pending_.end(),
                    [](std::int16_t sample) { return sample == 0; })) {
        // A device that holds more than it was given room for (a sound server starts a stream
        // late, and then keeps it full) plays everything that late. Silence with nothing after
        // it is not held back for it: dropped, so the next tone comes as soon as it can.
        pending_from_ = pending_.size();
    }
    if (outcome.frames_taken > 0 || all_written()) {
        taking_nothing_since_ = -1;
    } else if (taking_nothing_since_ < 0) {
        taking_nothing_since_ = now;
    } else if (now - taking_nothing_since_ >= StallLimit) {
        lose_device(guard, now, "the sound device '" + device_.name() + "' stopped taking sound");
        return false;
    }
    return true;
}

// A pushed device: a period is written each time the program's clock has passed its end, which
// paces even a device that never blocks (ALSA's null and file devices take a second of sound in
// a millisecond), and a device that blocks in real time (a sound server) is woken no more than
// once a period.
DeviceLifecycle::Next DeviceLifecycle::while_pushing(std::unique_lock<std::mutex>& guard,
                                                     Counts now) {
    if (!all_written()) {
        // The device had no room for all of the last period: it plays behind the program's
        // clock by that much, and takes the rest once it has played a period more.
        if (!write_pending(guard, now) || !all_written()) {
            return {Next::Kind::Sleep, now + period_counts()};
        }
    }
    const Counts rendering = state_.timeline->rendering_time();
    if (rendering >= state_.end_of_sound() + tail() + Linger) {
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

// A pulled device plays by its library's callback; here it is only checked, when a new tone
// comes, and closed once nothing is left to hear.
DeviceLifecycle::Next DeviceLifecycle::while_pulled(std::unique_lock<std::mutex>& guard,
                                                    Counts now) {
    if (checked_id_ != state_.newest_id) {
        // A new tone: make sure the device is still there to play it.
        checked_id_ = state_.newest_id;
        guard.unlock();
        std::optional<std::string> lost = device_.lost();
        guard.lock();
        if (lost) {
            if (!state_.unavailable) {
                state_.unavailable = std::move(*lost);
            }
            close_device(guard);
            return {Next::Kind::Sleep, now};
        }
    }
    const Counts close_at = state_.end_of_sound() + tail() + format_.lead + Linger;
    if (now >= close_at) {
        close_device(guard);
        return {Next::Kind::Sleep, now};
    }
    return {Next::Kind::AwaitChange, close_at};
}

// The end: render on until the program's clock at the end (tones beyond it are cut), plus the
// last step's tail; let the device play what it holds; close it. All within DrainLimit.
DeviceLifecycle::Next DeviceLifecycle::while_ending(std::unique_lock<std::mutex>& guard,
                                                    Counts now) {
    if (!drain_target_) {
        drain_target_ = std::min(state_.end_of_sound(), now) + tail();
        drain_deadline_ = now + DrainLimit;
    }
    if (now >= drain_deadline_) {
        close_device(guard);
        return {Next::Kind::Sleep, now};
    }
    platform::AudioTimeline& timeline = *state_.timeline;
    const bool rendered_enough = timeline.anchored() && timeline.rendering_time() >= *drain_target_;
    if (!format_.pulled) {
        const Counts again = std::min(now + period_counts(), drain_deadline_);
        if (!all_written()) {
            write_pending(guard, now);
            return {Next::Kind::Sleep, all_written() ? now : again};
        }
        if (!rendered_enough) {
            render_period(now);
            write_pending(guard, now);
            return {Next::Kind::Sleep, all_written() ? now : again};
        }
    } else if (!rendered_enough) {
        return {Next::Kind::Sleep, std::min(now + PulledDrainLook, drain_deadline_)};
    }
    if (!drain_rendered_) {
        drain_rendered_ = true;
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
    timeline.begin_block(clock_.now(), state_.schedule, state_.synthesizer);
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
