// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/sound/tone_renderer.h"

#include <algorithm>

namespace kiln::platform {

namespace {

// How far around a block the tones must be known: a band-limited step reaches StepHalfWidth
// samples either side of its edge; one sample more covers the rounding of times to counts.
constexpr std::int64_t ReachSamples = SquareWaveSynthesizer::StepHalfWidth + 2;

} // namespace

ToneRenderer::ToneRenderer(int sample_rate_hz, NextTone next_tone)
    : next_tone_(std::move(next_tone)), synthesizer_(sample_rate_hz), clock_{sample_rate_hz, 0} {}

std::int64_t ToneRenderer::samples_for(Counts length, int sample_rate_hz) {
    // A tone sounds in every sample whose time lies before its end.
    const SampleClock::Position end = SampleClock{sample_rate_hz, 0}.position_of(length);
    return end.whole + (end.fraction > 0 ? 1 : 0);
}

std::size_t ToneRenderer::render(std::span<float> out) {
    const std::int64_t first = next_sample_;
    take_tones_until(clock_.time_of(first + static_cast<std::int64_t>(out.size()) + ReachSamples));
    const Counts earliest = clock_.time_of(first - ReachSamples);
    const auto behind =
        std::find_if(window_.begin(), window_.end(),
                     [earliest](const ScheduledTone& t) { return t.end >= earliest; });
    window_.erase(window_.begin(), behind);

    std::size_t count = out.size();
    if (out_of_tones_) {
        const std::int64_t left =
            std::max<std::int64_t>(0, samples_for(end_of_tones_, clock_.sample_rate_hz) - first);
        count = std::min(count, static_cast<std::size_t>(left));
    }
    synthesizer_.render(window_, clock_, first, out.first(count));
    next_sample_ += static_cast<std::int64_t>(count);
    return count;
}

void ToneRenderer::take_tones_until(Counts time) {
    while (!out_of_tones_ && end_of_tones_ <= time) {
        const std::optional<RenderedTone> tone = next_tone_();
        if (!tone) {
            out_of_tones_ = true;
            break;
        }
        if (tone->length <= 0) {
            continue;
        }
        window_.push_back(ScheduledTone{next_id_++, end_of_tones_, end_of_tones_ + tone->length,
                                        tone->frequency_hz});
        end_of_tones_ += tone->length;
    }
}

} // namespace kiln::platform
