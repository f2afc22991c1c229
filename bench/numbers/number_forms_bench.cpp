// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Figures for the number text forms: nanoseconds per value for the screen form and the file
// form, and megabytes per second for reading a data file image from memory.

#include "data/number_forms.h"

#include <benchmark/benchmark.h>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using kiln::data::file_form;
using kiln::data::NumberReader;
using kiln::data::screen_form;
using kiln::data::store_single;

// Values like the program's own: whole beats and durations, and some with fractions.
std::vector<float> program_values() {
    std::mt19937 random(42);
    std::vector<float> values;
    for (int n = 0; n < 4096; ++n) {
        values.push_back(static_cast<float>(37 + random() % 8000));
        values.push_back(static_cast<float>(1 + random() % 100) + 0.1f * (random() % 10));
    }
    return values;
}

// Values over the whole range of a single, most of them in the exponent layout.
std::vector<float> random_bit_pattern_values() {
    std::mt19937 random(43);
    std::vector<float> values;
    while (values.size() < 8192) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        if (std::isfinite(value)) {
            values.push_back(value);
        }
    }
    return values;
}

template <std::string (*Form)(float)>
void form_per_value(benchmark::State& state, const std::vector<float>& values) {
    std::size_t index = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Form(values[index]));
        index = (index + 1) % values.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_ScreenForm_ProgramValues(benchmark::State& state) {
    form_per_value<screen_form>(state, program_values());
}
void BM_ScreenForm_AnySingle(benchmark::State& state) {
    form_per_value<screen_form>(state, random_bit_pattern_values());
}
void BM_FileForm_ProgramValues(benchmark::State& state) {
    form_per_value<file_form>(state, program_values());
}
void BM_FileForm_AnySingle(benchmark::State& state) {
    form_per_value<file_form>(state, random_bit_pattern_values());
}
BENCHMARK(BM_ScreenForm_ProgramValues);
BENCHMARK(BM_ScreenForm_AnySingle);
BENCHMARK(BM_FileForm_ProgramValues);
BENCHMARK(BM_FileForm_AnySingle);

constexpr int RecordCount = 1'000'000;

// A SOUND.DTA as the program writes it: beat, comma, duration, CR LF.
std::string sound_file_image(bool with_fractions) {
    std::mt19937 random(44);
    std::string image;
    image.reserve(RecordCount * 12);
    for (int record = 0; record < RecordCount; ++record) {
        float beat = static_cast<float>(37 + random() % 32731);
        float duration = static_cast<float>(1 + random() % 200);
        if (with_fractions && record % 4 == 0) {
            duration += 0.5f;
            beat += 0.1f;
        }
        image += file_form(beat);
        image += ',';
        image += file_form(duration);
        image += "\r\n";
    }
    return image;
}

void read_image(benchmark::State& state, const std::string& image) {
    for (auto _ : state) {
        NumberReader reader(image);
        float sum = 0;
        while (!reader.at_end_of_data() && !reader.only_blank_space_left()) {
            sum += store_single(reader.read_item());
            sum += store_single(reader.read_item());
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
    state.counters["records"] = RecordCount;
}

void BM_ReadSoundFile_WholeNumbers(benchmark::State& state) {
    read_image(state, sound_file_image(false));
}
// A quarter of the records with fractions, which take the general conversion.
void BM_ReadSoundFile_SomeFractions(benchmark::State& state) {
    read_image(state, sound_file_image(true));
}
BENCHMARK(BM_ReadSoundFile_WholeNumbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSoundFile_SomeFractions)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
