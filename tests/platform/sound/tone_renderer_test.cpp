// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/console.h"
#include "platform/sound/tone_renderer.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace kiln::platform {
namespace {

// Renders everything `tones` hold in blocks of the given sizes, used in turn.
std::vector<float> render_all(int rate_hz, const std::vector<RenderedTone>& tones,
                              std::vector<std::size_t> block_sizes) {
    std::size_t next = 0;
    ToneRenderer renderer(rate_hz, [&]() -> std::optional<RenderedTone> {
        if (next == tones.size()) {
            return std::nullopt;
        }
        return tones[next++];
    });
    std::vector<float> out;
    for (std::size_t block = 0;; ++block) {
        std::vector<float> samples(block_sizes[block % block_sizes.size()]);
        const std::size_t written = renderer.render(samples);
        out.insert(out.end(), samples.begin(), samples.begin() + static_cast<long>(written));
        if (written < samples.size()) {
            EXPECT_EQ(renderer.render(samples), 0u) << "samples after the end";
            return out;
        }
    }
}

TEST(ToneRenderer, SoundsTonesExactlyAsThePlayerRendersTheirQueue) {
    // Random tones as the console would queue them: runs of one pitch, which the player plays
    // as one unbroken wave, tones too high for the rate (silence), and the shortest lengths.
    constexpr int RateHz = 44100;
    std::mt19937 random(1357);
    std::uniform_int_distribution<int> pitch(37, 3000);
    std::uniform_int_distribution<int> choice(0, 9);
    std::vector<RenderedTone> tones;
    ToneQueue queue;
    for (int i = 0; i < 300; ++i) {
        const int kind = choice(random);
        const int frequency_hz = kind == 0                     ? 30000
                                 : kind <= 3 && !tones.empty() ? tones.back().frequency_hz
                                                               : pitch(random);
        const double ticks = kind == 4 ? 1.0 / 32 : choice(random) * 0.37 + 0.1;
        tones.push_back({frequency_hz, Console::tone_length(ticks)});
        queue.add(frequency_hz, tones.back().length, 0);
    }

    Counts total = 0;
    for (const RenderedTone& tone : tones) {
        total += tone.length;
    }
    const auto length = static_cast<std::size_t>(ToneRenderer::samples_for(total, RateHz));
    std::vector<float> played(length);
    SquareWaveSynthesizer(RateHz).render(queue.schedule(), SampleClock{RateHz, 0}, 0, played);

    const std::vector<float> rendered = render_all(RateHz, tones, {97, 4096, 1});
    ASSERT_EQ(rendered.size(), length);
    float worst = 0;
    for (std::size_t n = 0; n < length; ++n) {
        worst = std::max(worst, std::abs(rendered[n] - played[n]));
    }
    EXPECT_LT(worst, 1e-5f);
}

TEST(ToneRenderer, AToneOfEighteenTicksFillsItsLengthRoundedUpAtEveryRate) {
    // 18 x 65536 / 1193182 s at each rate, counted by hand: 7909.26, 43599.78, 47455.55 and
    // 189822.19 samples; a sample belongs to the tone when it falls before the tone's end.
    const std::vector<std::pair<int, std::size_t>> cases = {
        {8000, 7910}, {44100, 43600}, {48000, 47456}, {192000, 189823}};
    for (const auto& [rate_hz, samples] : cases) {
        EXPECT_EQ(render_all(rate_hz, {{1057, Console::tone_length(18)}}, {4096}).size(), samples)
            << rate_hz << " Hz";
    }
}

TEST(ToneRenderer, TakesTonesOnlyAsFarAsTheBlockReaches) {
    // A source of endless one-tick tones (2636.4 samples each at 48 kHz): memory stays that of
    // a block, however long the output.
    int taken = 0;
    ToneRenderer renderer(48000, [&]() -> std::optional<RenderedTone> {
        ++taken;
        return RenderedTone{440 + taken % 2, CountsPerTick};
    });
    std::vector<float> block(4096);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(renderer.render(block), block.size());
    }
    // 100 blocks end at sample 409600, in tone 156; the steps' reach adds at most one.
    EXPECT_LE(taken, 157);
    EXPECT_GE(taken, 156);
}

} // namespace
} // namespace kiln::platform
