// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Figures for tunes and for many records saved at once, each beside its peer in the same run,
// every program on one and the same processor core:
//   - `kiln-color --import` of a MIDI file of 10,000 notes in 16 tracks (chords, tempo
//     changes, running status) into a new data file, against `midicsv` decoding the same file
//     to /dev/null, with the goal of at most 2 times that;
//   - one `kiln-color --add` of 1,000 tones against one `--add` of one tone, each into a file
//     of 10 records, with the goal of at most 3 times that, and the syncs of the disk each
//     makes (counted by strace, where it is installed).
// Prints figures; it passes or fails nothing.
#include "bench/child_process.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each figure is the fastest of this many runs, the one least disturbed by other work.
constexpr int Runs = 7;
constexpr int Tracks = 16;
constexpr int NotesPerTrack = 625;
constexpr int TicksPerQuarter = 480;

// The processor time of the programs this process ran and waited for, theirs and the
// system's for them.
double children_cpu_seconds() {
    rusage used{};
    ::getrusage(RUSAGE_CHILDREN, &used);
    return static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
           static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

// The fastest of the runs, in seconds from start to end and, apart, in processor time: a sync
// of the disk waits for it without using the processor.
struct Timing {
    double seconds = 1e30;
    double cpu_seconds = 1e30;
};

Timing fastest(const std::function<void()>& action) {
    Timing best;
    for (int run = 0; run < Runs; ++run) {
        const double cpu_before = children_cpu_seconds();
        const auto start = Clock::now();
        action();
        best.seconds =
            std::min(best.seconds, std::chrono::duration<double>(Clock::now() - start).count());
        best.cpu_seconds = std::min(best.cpu_seconds, children_cpu_seconds() - cpu_before);
    }
    return best;
}

void put_quantity(std::string& out, std::uint32_t value) {
    std::string bytes(1, static_cast<char>(value & 0x7F));
    while ((value >>= 7) != 0) {
        bytes.insert(bytes.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    }
    out += bytes;
}

void put_big_endian(std::string& out, std::uint32_t value, int count) {
    for (int shift = 8 * (count - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>(value >> shift & 0xFF));
    }
}

// A tune as a sequencer leaves one: format 1, each track a voice on a channel of its own
// (never 10, the drums), its notes and pauses overlapping the other tracks' in chords, the
// first track also holding a tempo change every 200 notes; note offs as note ons of velocity
// 0, under running status.
std::string many_track_tune() {
    std::mt19937 random(20270104);
    std::string file = "MThd";
    put_big_endian(file, 6, 4);
    put_big_endian(file, 1, 2);
    put_big_endian(file, Tracks, 2);
    put_big_endian(file, TicksPerQuarter, 2);
    for (int track = 0; track < Tracks; ++track) {
        const int channel = track < 9 ? track : track < 15 ? track + 1 : 0;
        std::uniform_int_distribution<int> key(36 + 2 * track, 60 + 2 * track);
        std::uniform_int_distribution<int> length(TicksPerQuarter / 8, TicksPerQuarter);
        std::uniform_int_distribution<int> pause(0, 8 * TicksPerQuarter);
        std::string events;
        for (int note = 0; note < NotesPerTrack; ++note) {
            if (track == 0 && note % 200 == 0) {
                put_quantity(events, 0);
                events += "\xFF\x51\x03";
                put_big_endian(events, 400000 + 50000 * static_cast<std::uint32_t>(note / 200), 3);
            }
            const int pitch = key(random);
            put_quantity(events, static_cast<std::uint32_t>(pause(random)));
            if (note == 0 || (track == 0 && note % 200 == 0)) {
                events.push_back(static_cast<char>(0x90 | channel));
            }
            events.push_back(static_cast<char>(pitch));
            events.push_back(static_cast<char>(64));
            put_quantity(events, static_cast<std::uint32_t>(length(random)));
            events.push_back(static_cast<char>(pitch));
            events.push_back(0);
        }
        events += std::string("\x00\xFF\x2F\x00", 4);
        file += "MTrk";
        put_big_endian(file, static_cast<std::uint32_t>(events.size()), 4);
        file += events;
    }
    return file;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Standard error of this process, and so of every program it starts, on /dev/null while it
// lives: the import's line each run would only bury the figures.
class QuietErrors {
public:
    QuietErrors() : saved_(::dup(STDERR_FILENO)) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~QuietErrors() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    int saved_;
};

// The syncs of the disk (fsync and fdatasync) a program makes, as strace counts them, or -1
// where strace is not installed.
int syncs_of(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
    if (!std::filesystem::exists("/usr/bin/strace")) {
        return -1;
    }
    std::vector<std::string> traced = {"/usr/bin/strace",       "-f", "-qq",       "-e",
                                       "trace=fsync,fdatasync", "-o", log.string()};
    traced.insert(traced.end(), arguments.begin(), arguments.end());
    {
        const QuietErrors quiet;
        kiln::bench::run_program(traced);
    }
    std::ifstream lines(log);
    int syncs = 0;
    for (std::string line; std::getline(lines, line);) {
        syncs += line.find("sync(") != std::string::npos ? 1 : 0;
    }
    return syncs;
}

} // namespace

int main() {
    const int core = kiln::bench::pin_to_one_core();
    std::printf("pinned to core %d, with the programs it runs\n", core);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kiln-tune-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string program = KILN_PROGRAM;

    const std::filesystem::path tune = folder / "tune.mid";
    write_file(tune, many_track_tune());
    const std::filesystem::path imported = folder / "imported.dta";
    std::string summary;
    {
        // The file is one midicsv reads, and the line the import gives.
        kiln::bench::run_program({"midicsv", tune.string()});
        kiln::bench::run_program({"sh", "-c", "\"$0\" --import \"$1\" --file \"$2\" 2>&1", program,
                                  tune.string(), imported.string()},
                                 &summary);
    }
    Timing import;
    Timing midicsv;
    {
        const QuietErrors quiet;
        import = fastest([&] {
            std::filesystem::remove(imported);
        kiln::bench::run_program({program, "--import", tune.string(), "--file", imported.string()});
    });
    midicsv = fastest([&] { kiln::bench::run_program({"midicsv", tune.string()}); });
}
std::printf("--import of %d notes in %d tracks (%ju bytes) into a new data file:\n",
            Tracks* NotesPerTrack, Tracks,
            static_cast<std::uintmax_t>(std::filesystem::file_size(tune)));
std::printf("  %s", summary.c_str());
std::printf("  kiln-color --import  %8.2f ms (processor %.2f ms)\n", import.seconds * 1e3,
            import.cpu_seconds * 1e3);
std::printf("  midicsv > /dev/null  %8.2f ms (processor %.2f ms)\n", midicsv.seconds * 1e3,
            midicsv.cpu_seconds * 1e3);
std::printf("  ratio %.2f (goal: at most 2; in processor time %.2f)\n",
            import.seconds / midicsv.seconds, import.cpu_seconds / midicsv.cpu_seconds);

const std::filesystem::path data = folder / "tones.dta";
std::string ten_records;
for (int record = 0; record < 10; ++record) {
    ten_records += std::to_string(300 + record) + ",2\r\n";
}
std::vector<std::string> add_many = {program, "--file", data.string()};
for (int tone = 0; tone < 1000; ++tone) {
    add_many.push_back("--add");
    add_many.push_back(std::to_string(100 + tone) + "," + std::to_string(1 + tone % 9));
}
const std::vector<std::string> add_one = {program, "--file", data.string(), "--add", "440,5"};
const auto adding = [&](const std::vector<std::string>& arguments) {
    return fastest([&] {
        write_file(data, ten_records);
        kiln::bench::run_program(arguments);
    });
};
const Timing many = adding(add_many);
const Timing one = adding(add_one);
write_file(data, ten_records);
const int many_syncs = syncs_of(add_many, folder / "many.strace");
write_file(data, ten_records);
const int one_syncs = syncs_of(add_one, folder / "one.strace");
std::printf("--add into a file of 10 records:\n");
std::printf("  1,000 tones in one call  %8.2f ms (processor %.2f ms), %d syncs\n",
            many.seconds * 1e3, many.cpu_seconds * 1e3, many_syncs);
std::printf("  one tone                 %8.2f ms (processor %.2f ms), %d syncs\n",
            one.seconds * 1e3, one.cpu_seconds * 1e3, one_syncs);
std::printf("  ratio %.2f (goal: at most 3, and one sync of the data)\n",
            many.seconds / one.seconds);
std::filesystem::remove_all(folder);
return 0;
}
