// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// `kiln-color --list` of a large data file beside awk printing the first two columns of every
// line with its number (`awk -F, '{print NR"\t"$1"\t"$2}'`, which does less: no note, no
// seconds, no reading of the numbers), both on one and the same processor core, writing to
// /dev/null: the time each takes, the fastest of three runs, and the peak memory of each, as
// the kernel counted it. Two files: the editor's tones (whole beats, few distinct), and one
// whose beats are all different for a million records in a row, which names a note for nearly
// every line. An earlier build of the program, when given, is measured in the same runs.
// Prints figures; it passes or fails nothing.
//
//   list_bench [records [earlier-kiln-color]]      (10000000 records by default)

#include "bench/child_process.h"
#include "bench/record_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double seconds = 1e30;
    double peak_mebibytes = 0;
};

// Runs a program to its end with its output thrown away, keeping the faster time and the
// larger peak of `figures` and this run.
void measure(const std::vector<std::string>& arguments, Figures& figures) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
    figures.seconds = std::min(figures.seconds, seconds);
    figures.peak_mebibytes =
        std::max(figures.peak_mebibytes, static_cast<double>(usage.ru_maxrss) / 1024);
}

// Beats all different for a million records in a row.
float distinct_beat(std::size_t index) {
    return 37 + static_cast<float>(index % 1'000'000) / 32;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000'000;
    const std::string earlier = argc > 2 ? argv[2] : "";
    const int core = kiln::bench::pin_to_one_core();
    std::printf("pinned to core %d, with the programs it runs; the fastest of 3 runs\n", core);
    std::string folder_pattern = std::filesystem::temp_directory_path() / "kiln-bench-XXXXXX";
    if (::mkdtemp(folder_pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path data = std::filesystem::path(folder_pattern) / "SOUND.DTA";
    for (const bool distinct_beats : {false, true}) {
        kiln::bench::write_records(data, records,
                                   distinct_beats ? distinct_beat : kiln::bench::editor_beat);
        Figures listing;
        Figures awk;
        Figures before;
        for (int run = 0; run < 3; ++run) {
            measure({KILN_PROGRAM, "--list", "--file", data.string()}, listing);
            measure({"awk", "-F,", "{print NR\"\\t\"$1\"\\t\"$2}", data.string()}, awk);
            if (!earlier.empty()) {
                measure({earlier, "--list", "--file", data.string()}, before);
            }
        }
        std::printf("\n%zu records, %.1f MB, %s\n", records,
                    static_cast<double>(std::filesystem::file_size(data)) / 1e6,
                    distinct_beats ? "a million distinct beats in a row" : "the editor's tones");
        std::printf("  awk:                 %8.0f ms  %6.1f MiB\n", awk.seconds * 1e3,
                    awk.peak_mebibytes);
        std::printf("  kiln-color --list:   %8.0f ms  %6.1f MiB  = %.2f times awk's time "
                    "(goal: at most 2, and 16 MiB)\n",
                    listing.seconds * 1e3, listing.peak_mebibytes, listing.seconds / awk.seconds);
        if (!earlier.empty()) {
            std::printf("  %s --list: %8.0f ms  %6.1f MiB  = %.2f times awk's time\n",
                        earlier.c_str(), before.seconds * 1e3, before.peak_mebibytes,
                        before.seconds / awk.seconds);
        }
    }
    std::filesystem::remove_all(folder_pattern);
    return 0;
}
