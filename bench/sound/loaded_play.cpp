// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
//
// kiln-color --play --all of 20 records through ALSA's file device, on a quiet machine (as quiet
// as it is), with one busy loop per core, and with two busy loops per core and the program at
// nice 19: how long each tone and each silent record came out, in samples, against what its
// record asks for (the goal: within one period of the device), and how late the tones were
// handed to the device. When each sample was handed over is taken by the handover tap, loaded
// into the program (bench/key_to_sound/handover_tap.cpp); the records alternate heard tones with
// tones above half the sample rate, which sound as silence and part them.
// Usage: loaded_play [runs per condition, default 5] [program, default this build's kiln-color]
#include "bench/child_process.h"
#include "platform/audio/alsa/alsa_device.h"
#include "tests/support/recording_analysis.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double RateHz = 48000;

struct Record {
    int beat;
    double ticks;
};

// Ten heard tones, each followed by a silent one of another length.
std::vector<Record> twenty_records() {
    const int beats[] = {523, 587, 659, 698, 784, 880, 988, 1047, 1175, 1319};
    const double heard[] = {2, 3.5, 1.5, 4, 2.5};
    const double silent[] = {1, 0.5, 2, 1.5};
    std::vector<Record> records;
    for (int index = 0; index < 10; ++index) {
        records.push_back({beats[index], heard[index % 5]});
        records.push_back({30000, silent[index % 4]});
    }
    return records;
}

// Busy loops, one process each, ended by their ids.
class BusyLoops {
public:
    explicit BusyLoops(long count) {
        for (long index = 0; index < count; ++index) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                while (true) {
                    spin = spin + 1;
                }
            }
            if (pid > 0) {
                loops_.push_back(pid);
            }
        }
    }
    ~BusyLoops() {
        for (const pid_t pid : loops_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<pid_t> loops_;
};

struct Run {
    bool played = false;
    double short_ms = 0;            // the heard tones in all, against the heard records in all
    double worst_error_samples = 0; // the largest difference from what a record asks for
    // The last tone's end handed over after the program was started, beyond the records' own
    // length up to there: the lateness of the whole, the program's own start included.
    double end_late_ms = 0;
    double first_after_ms = 0; // the first tone's start handed over after the program started
    // Any tone's start or end handed over later than the first tone's start and the records'
    // lengths say: how far the output fell behind along the way.
    double worst_late_ms = 0;
};

// When each sample was handed over: the handover tap's lines, the time and the samples so far.
class Handovers {
public:
    explicit Handovers(const fs::path& log) {
        std::ifstream in(log);
        double at = 0;
        double total = 0;
        while (in >> at >> total) {
            lines_.emplace_back(at, total);
        }
    }
    // When sample `index` was handed over, in milliseconds of CLOCK_MONOTONIC.
    double at(double index) const {
        const auto line = std::upper_bound(
            lines_.begin(), lines_.end(), index,
            [](double value, const std::pair<double, double>& l) { return value < l.second; });
        return line == lines_.end() ? lines_.back().first : line->first;
    }
    bool empty() const { return lines_.empty(); }

private:
    std::vector<std::pair<double, double>> lines_;
};

double monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

Run play_once(const std::string& program_path, const fs::path& folder,
              const std::vector<Record>& records, bool niced) {
    const fs::path recording = folder / "sound.raw";
    const fs::path log = folder / "handovers";
    fs::remove(recording);
    fs::remove(log);
    std::vector<std::string> command;
    if (niced) {
        command = {"nice", "-n", "19"};
    }
    command.insert(command.end(),
                   {program_path, "--play", "--all", "--file", (folder / "tones.dta").string()});
    const double started = monotonic_ms();
    const pid_t program = kiln::bench::spawn_program(
        command, {"AUDIODEV=file:FILE=" + recording.string() + ",FORMAT=raw",
                  std::string("LD_PRELOAD=") + KILN_HANDOVER_TAP,
                  "KILN_HANDOVER_LOG=" + log.string(), "KILN_HANDOVER_EVERY=1"});
    Run run;
    int status = 0;
    if (program <= 0 || waitpid(program, &status, 0) != program || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return run;
    }
    const Handovers handovers(log);
    const std::vector<float> samples = kiln::test::read_raw_s16(recording.string());
    const auto tones = kiln::test::find_tones(samples, RateHz);
    double asked_heard = 0;
    for (std::size_t index = 0; index < records.size(); index += 2) {
        asked_heard += kiln::test::samples_of_ticks(records[index].ticks, RateHz);
    }
    for (const kiln::test::RecordedTone& tone : tones) {
        asked_heard -= tone.length_samples;
    }
    run.short_ms = asked_heard * 1000 / RateHz;
    if (tones.size() != records.size() / 2 || handovers.empty()) {
        std::printf("    a run heard %zu tones, not %zu, %.1f ms of sound short\n", tones.size(),
                    records.size() / 2, run.short_ms);
        return run;
    }
    run.played = true;
    const double first = tones.front().start_sample;
    const double first_at = handovers.at(first);
    double asked_samples = 0;
    for (std::size_t index = 0; index < tones.size(); ++index) {
        const double heard = kiln::test::samples_of_ticks(records[2 * index].ticks, RateHz);
        const double silent = kiln::test::samples_of_ticks(records[2 * index + 1].ticks, RateHz);
        const double end = tones[index].start_sample + tones[index].length_samples;
        run.worst_error_samples =
            std::max(run.worst_error_samples, std::abs(tones[index].length_samples - heard));
        if (index + 1 < tones.size()) {
            run.worst_error_samples = std::max(
                run.worst_error_samples, std::abs(tones[index + 1].start_sample - end - silent));
        }
        for (const double sample : {tones[index].start_sample, end}) {
            const double late = handovers.at(sample) - first_at - (sample - first) * 1000 / RateHz;
            run.worst_late_ms = std::max(run.worst_late_ms, late);
        }
        asked_samples += heard + silent;
    }
    const double last_end = tones.back().start_sample + tones.back().length_samples;
    const double last_silent = kiln::test::samples_of_ticks(records.back().ticks, RateHz);
    run.end_late_ms =
        handovers.at(last_end) - started - (asked_samples - last_silent) * 1000 / RateHz;
    run.first_after_ms = first_at - started;
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double largest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// The period ALSA's file device grants the sound output.
long granted_period() {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "file:FILE=/dev/null,FORMAT=raw", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        return 0;
    }
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_uframes_t period = 0;
    const bool known = kiln::audio::configure_alsa_device(pcm) >= 0 &&
                       snd_pcm_get_params(pcm, &buffer, &period) >= 0;
    snd_pcm_close(pcm);
    return known ? static_cast<long>(period) : 0;
}

double load_average() {
    std::ifstream in("/proc/loadavg");
    double one_minute = 0;
    in >> one_minute;
    return one_minute;
}

void drop_library_message(const char*, int, const char*, int, const char*, ...) {}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string program = argc > 2 ? argv[2] : KILN_PROGRAM;
    snd_lib_error_set_handler(drop_library_message);
    char folder_name[] = "/tmp/kiln-loaded-play-XXXXXX";
    if (mkdtemp(folder_name) == nullptr) {
        return 1;
    }
    const fs::path folder = folder_name;
    const std::vector<Record> records = twenty_records();
    {
        std::ofstream out(folder / "tones.dta", std::ios::binary);
        for (const Record& record : records) {
            out << record.beat << ',' << record.ticks << "\r\n";
        }
    }
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("%s --play --all of %zu records through ALSA's file device, %d runs a condition "
                "(goal: every length within one period, %ld samples)\n",
                program.c_str(), records.size(), runs, granted_period());
    struct Condition {
        const char* name;
        long loops;
        bool niced;
    };
    for (const Condition& condition :
         {Condition{"quiet", 0, false}, Condition{"one busy loop a core", cores, false},
          Condition{"two busy loops a core, nice 19", 2 * cores, true}}) {
        const double load_before = load_average();
        std::vector<double> errors;
        std::vector<double> short_ms;
        std::vector<double> end_late;
        std::vector<double> worst_late;
        std::vector<double> first_after;
        int played = 0;
        {
            const BusyLoops loops(condition.loops);
            for (int run = 0; run < runs; ++run) {
                const Run result = play_once(program, folder, records, condition.niced);
                short_ms.push_back(result.short_ms);
                if (!result.played) {
                    continue;
                }
                ++played;
                errors.push_back(result.worst_error_samples);
                end_late.push_back(result.end_late_ms);
                worst_late.push_back(result.worst_late_ms);
                first_after.push_back(result.first_after_ms);
            }
        }
        std::printf("  %-31s (load before %.1f) %d of %d runs heard all ten tones; the sound "
                    "heard short of the records' by at most %.1f ms\n",
                    condition.name, load_before, played, runs, largest(short_ms));
        if (played == 0) {
            continue;
        }
        std::printf("    worst length of a record against its own, in those: %.1f samples\n"
                    "    total lateness: the last tone's end handed over after the program was "
                    "started, beyond the records' length: median %.1f ms, most %.1f ms\n"
                    "    the first tone's start handed over after the program was started: "
                    "median %.1f ms, most %.1f ms; any tone's edge later than the first tone's "
                    "start and the records' lengths say: most %.1f ms\n",
                    largest(errors), median(end_late), largest(end_late), median(first_after),
                    largest(first_after), largest(worst_late));
    }
    fs::remove_all(folder);
    return 0;
}
