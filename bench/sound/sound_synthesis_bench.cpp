// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The synthesizer's cost: samples rendered per second of one core, in the audio callback's
// 480-sample blocks, for the kinds of schedule the program plays. Real time at 48 kHz needs
// 48000 samples a second; "cpu_per_audio_second" is the processor time one second of sound takes.
#include "platform/sound/music_string.h"
#include "platform/sound/synthesizer.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

using namespace kiln::platform;

constexpr int RateHz = 48000;
constexpr std::size_t BlockFrames = 480;

std::vector<ScheduledTone> one_tone(int frequency_hz) {
    return {{1, 0, 3600 * TimerHz, frequency_hz}};
}

// The intro tune, repeated: a note change every 137/32 tick, with rests.
std::vector<ScheduledTone> the_tune() {
    std::vector<ScheduledTone> schedule;
    Counts at = 0;
    std::uint64_t id = 1;
    for (int round = 0; round < 40; ++round) {
        for (const MusicNote& note : parse_music_string("l4T255CDEFGCDEFG")) {
            schedule.push_back({id++, at, at + note.sound, note.frequency_hz});
            at += note.sound;
            schedule.push_back({id++, at, at + note.silence, 0});
            at += note.silence;
        }
    }
    return schedule;
}

void render_blocks(benchmark::State& state, const std::vector<ScheduledTone>& schedule) {
    SquareWaveSynthesizer synthesizer(RateHz);
    const SampleClock clock{RateHz, 0};
    std::vector<float> block(BlockFrames);
    std::int64_t next = 0;
    // Wrap around within the first 90 s, which every schedule here covers.
    constexpr std::int64_t Wrap = 90LL * RateHz;
    for (auto _ : state) {
        synthesizer.render(schedule, clock, next, block);
        benchmark::DoNotOptimize(block.data());
        next = (next + static_cast<std::int64_t>(BlockFrames)) % Wrap;
    }
    const auto samples = static_cast<double>(state.iterations() * BlockFrames);
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["cpu_per_audio_second"] = benchmark::Counter(
        samples / RateHz, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Silence(benchmark::State& state) {
    render_blocks(state, {});
}
void BM_Tone440Hz(benchmark::State& state) {
    render_blocks(state, one_tone(440));
}
void BM_Tone16kHz(benchmark::State& state) {
    render_blocks(state, one_tone(15997));
}
void BM_IntroTune(benchmark::State& state) {
    render_blocks(state, the_tune());
}

BENCHMARK(BM_Silence);
BENCHMARK(BM_Tone440Hz);
BENCHMARK(BM_Tone16kHz);
BENCHMARK(BM_IntroTune);

} // namespace

BENCHMARK_MAIN();
