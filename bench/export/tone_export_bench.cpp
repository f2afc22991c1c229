// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Figures for exporting tones to audio files, each beside its goal:
//  - speed: 10,000 records of 1 to 9 ticks (about 46 minutes of sound) to a 48 kHz WAV file,
//    as a multiple of real time, on the one thread the export runs on;
//  - memory: the peak of a process exporting those records, and of one exporting them ten
//    times as long, beside one that only loads them;
//  - a 1057 Hz tone of 18 ticks: its length in samples beside the exact length, and its worst
//    alias beside the fundamental, measured as the sound tests measure the synthesizer.
// Prints figures; it passes or fails nothing.
#include "app/tone_commands.h"
#include "bench/child_process.h"
#include "data/sound_records.h"
#include "tests/support/frequency_analysis.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sndfile.h>
#include <string>
#include <vector>

namespace {

using namespace kiln;
using Clock = std::chrono::steady_clock;

constexpr std::size_t RecordCount = 10'000;
constexpr int RateHz = 48000;
// Each speed figure is the fastest of this many runs, the one least disturbed by other work.
constexpr int Runs = 3;

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Records of random beats from 37 Hz to `highest_beat`, durations from `shortest` to
// `longest` ticks.
void write_records(const std::filesystem::path& path, int highest_beat, int shortest, int longest) {
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> beat(37, highest_beat);
    std::uniform_int_distribution<int> ticks(shortest, longest);
    std::string content;
    for (std::size_t record = 0; record < RecordCount; ++record) {
        content +=
            data::record_line(static_cast<float>(beat(random)), static_cast<float>(ticks(random)));
    }
    std::ofstream(path, std::ios::binary) << content;
}

app::ToneOptions export_options(const std::filesystem::path& data_file,
                                const std::filesystem::path& output) {
    app::ToneOptions options;
    options.mode = app::ToneOptions::Mode::Export;
    options.data_file = data_file;
    options.output = output;
    options.format = *audio_file::format_for_name(output);
    options.rate_hz = RateHz;
    options.force = true;
    options.all = true;
    return options;
}

// The child modes: load the records (and export them), then print the peak memory.
int child_main(const std::string& mode, const std::filesystem::path& data_file,
               const std::filesystem::path& output) {
    const app::ToneOptions options = export_options(data_file, output);
    const app::ToneList tones = app::select_tones(options);
    if (mode == "--export") {
        app::export_tones(options, tones, nullptr);
    }
    std::printf("%ld\n", bench::peak_kibibytes());
    return 0;
}

double peak_mebibytes(const std::string& self, const std::string& mode,
                      const std::filesystem::path& data_file, const std::filesystem::path& output) {
    return bench::child_peak_mebibytes({self, mode, data_file.string(), output.string()});
}

std::vector<float> read_samples(const std::filesystem::path& path, SF_INFO& info) {
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

void print_speed(const std::filesystem::path& folder, int highest_beat) {
    const std::filesystem::path data_file = folder / "speed.dta";
    write_records(data_file, highest_beat, 1, 9);
    const app::ToneOptions options = export_options(data_file, folder / "speed.wav");
    double best_wall = 1e30;
    double best_cpu = 1e30;
    double sound_seconds = 0;
    for (int run = 0; run < Runs; ++run) {
        const auto start = Clock::now();
        const double cpu_start = thread_cpu_seconds();
        const app::ToneList tones = app::select_tones(options);
        app::export_tones(options, tones, nullptr);
        best_cpu = std::min(best_cpu, thread_cpu_seconds() - cpu_start);
        best_wall =
            std::min(best_wall, std::chrono::duration<double>(Clock::now() - start).count());
        sound_seconds = platform::counts_to_seconds(app::total_length(tones));
    }
    std::printf("  beats 37 to %5d Hz: %.1f min of sound in %.2f s (%.2f s on the thread): "
                "%4.0fx real time (goal: at least 200x)\n",
                highest_beat, sound_seconds / 60, best_wall, best_cpu, sound_seconds / best_wall);
}

void print_memory(const std::string& self, const std::filesystem::path& folder) {
    std::printf("Peak memory of one process (the records loaded: %zu records):\n", RecordCount);
    const std::filesystem::path short_records = folder / "short.dta";
    const std::filesystem::path long_records = folder / "long.dta";
    write_records(short_records, 2000, 1, 9);
    write_records(long_records, 2000, 10, 90);
    const std::filesystem::path output = folder / "memory.wav";
    std::printf("  loading only:                        %6.1f MiB\n",
                peak_mebibytes(self, "--load", short_records, output));
    for (const auto& records : {short_records, long_records}) {
        const double megabytes = peak_mebibytes(self, "--export", records, output);
        const double minutes =
            static_cast<double>(std::filesystem::file_size(output)) / 2 / RateHz / 60;
        std::printf("  exporting %6.1f min of sound (%5.0f MiB of WAV): %6.1f MiB\n", minutes,
                    static_cast<double>(std::filesystem::file_size(output)) / (1 << 20), megabytes);
        std::filesystem::remove(output);
    }
}

void print_tone_figures(const std::filesystem::path& folder) {
    app::ToneOptions options = export_options(folder / "none.dta", folder / "tone.wav");
    options.all = false;
    options.tones = {{1057, 18}};
    app::export_tones(options, app::select_tones(options), nullptr);
    SF_INFO info{};
    const std::vector<float> samples = read_samples(options.output, info);
    const double exact = 18.0 * 65536 / 1193182 * RateHz;
    std::printf("A 1057 Hz tone of 18 ticks exported to WAV at %d Hz:\n", info.samplerate);
    std::printf("  length %lld samples; 18 x 65536 / 1193182 x 48000 = %.2f (%+.2f samples; "
                "goal: within 1)\n",
                static_cast<long long>(info.frames), exact,
                static_cast<double>(info.frames) - exact);
    // The middle 32768 samples, clear of the tone's start and end.
    constexpr std::size_t Analysed = 1 << 15;
    const std::size_t first = (samples.size() - Analysed) / 2;
    const std::vector<double> window(samples.begin() + static_cast<long>(first),
                                     samples.begin() + static_cast<long>(first + Analysed));
    const test::ToneSpectrum spectrum = test::analyse_tone(window, RateHz, 1057);
    std::printf("  fundamental %.3f Hz; worst alias below 20 kHz %.1f dB at %.1f Hz "
                "(goal: at most -80 dB)\n",
                spectrum.fundamental_hz, spectrum.worst_alias_db, spectrum.worst_alias_hz);
}

} // namespace

int main(int argc, char** argv) {
    const std::string self = argv[0];
    if (argc == 4 && std::string(argv[1]).starts_with("--")) {
        return child_main(argv[1], argv[2], argv[3]);
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "kiln-export-bench-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path folder = pattern;

    std::printf("Exporting %zu records of 1 to 9 ticks to WAV at %d Hz, fastest of %d:\n",
                RecordCount, RateHz, Runs);
    print_speed(folder, 2000);
    print_speed(folder, 16000);
    print_memory(self, folder);
    print_tone_figures(folder);
    std::filesystem::remove_all(folder);
    return 0;
}
