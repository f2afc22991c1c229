// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Figures for the data file, each beside what a plain tool takes for the same bytes in the
// same run, both on one and the same processor core:
//   - opening the browser (the count and the table, one reading) on 1,000,000 and 10,000,000
//     records, against `wc -l` on the same file and the budget of 40 ms for 1,000,000, and
//     the peak memory of that reading beyond the file's own size, in this process and in the
//     program itself (kiln-color reading the records for an export);
//   - deleting one record from 1,000,000, against `cp` of the file and `sync` of the copy, with
//     the budget of 3 times that;
//   - a save's peak memory into files from 20 MB to 2 GB, which must not grow with the file;
//   - one `kiln-color --add` on 1,000,000 and 10,000,000 records, beside one on 10 records and
//     `grep -c` for a byte 26 over the large file: the save looks at every byte once, at the
//     speed of a search, and does nothing more that grows with the file.
// Prints figures; it passes or fails nothing.
//
//   sound_file_bench [records...]      (1000000 10000000 by default)

#include "bench/child_process.h"
#include "bench/record_files.h"
#include "platform/files/data_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using kiln::data::RecordTable;
namespace files = kiln::files;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fastest of `runs`: the one least disturbed by the rest of the machine.
double fastest(int runs, const std::function<void()>& action) {
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        action();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// The child modes measure one operation's peak memory in a process of its own.
int child_main(const std::string& mode, const std::filesystem::path& folder) {
    const auto file = files::open_data_file(folder);
    if (mode == "--open") {
        file->load_records();
    } else if (mode == "--save") {
        file->append_record(440, 5);
    }
    std::printf("%ld\n", kiln::bench::peak_kibibytes());
    return 0;
}

double peak_megabytes(const std::string& self, const std::string& mode,
                      const std::filesystem::path& folder) {
    return kiln::bench::child_peak_mebibytes({self, mode, folder.string()});
}

#ifdef KILN_PROGRAM
// The peak memory of a program run to its end, in MiB, as the kernel counted it.
double program_peak_mebibytes(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // A forked child's peak counts what it shares with this process until the exec: give the
    // memory this process no longer uses back first.
    ::malloc_trim(0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0
               ? static_cast<double>(usage.ru_maxrss) / 1024
               : -1;
}
#endif

} // namespace

int main(int argc, char** argv) {
    const std::string self = argv[0];
    if (argc == 3 && std::string(argv[1]).starts_with("--")) {
        return child_main(argv[1], argv[2]);
    }
    std::vector<std::size_t> record_counts;
    for (int index = 1; index < argc; ++index) {
        record_counts.push_back(std::strtoull(argv[index], nullptr, 10));
    }
    if (record_counts.empty()) {
        record_counts = {1'000'000, 10'000'000};
    }
    const int core = kiln::bench::pin_to_one_core();
    std::printf("pinned to core %d, with the programs it runs\n", core);

    std::string folder_pattern = (std::filesystem::temp_directory_path() / "kiln-bench-XXXXXX");
    if (::mkdtemp(folder_pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path folder = folder_pattern;
    const std::filesystem::path data = folder / "SOUND.DTA";
    const auto file = files::open_data_file(folder);
    const double idle_megabytes = peak_megabytes(self, "--idle", folder);
#ifdef KILN_PROGRAM
    const auto program_peak = [&](const std::filesystem::path& file) {
        return program_peak_mebibytes({KILN_PROGRAM, "--file", file.string(), "--record", "1",
                                       "--export", (folder / "one.wav").string(), "--force"});
    };
    // What the program needs anyway: its peak with a file of one record, the first record of
    // the files below, so that every run exports the same tone. Measured while this process is
    // still small.
    const std::filesystem::path one = folder / "one.dta";
    std::ofstream(one, std::ios::binary) << kiln::data::record_line(37, 1);
    const double alone = program_peak(one);
#endif

    for (const std::size_t records : record_counts) {
        kiln::bench::write_records(data, records);
        const auto bytes = static_cast<double>(std::filesystem::file_size(data));
        const int runs = records > 2'000'000 ? 5 : 15;
        // Both read the file from the page cache: the first run of each warms it.
        const double wc_seconds = fastest(runs, [&] {
            kiln::bench::run_program({"wc", "-l", data.string()});
        });
        std::size_t loaded = 0;
        const double open_seconds = fastest(runs, [&] { loaded = file->load_records().count(); });
        const double open_megabytes = peak_megabytes(self, "--open", folder);
        const double beyond_file = (open_megabytes - idle_megabytes) * 1024 * 1024 - bytes;
        std::printf("\n%zu records, %.1f MB (%zu read)\n", records, bytes / 1e6, loaded);
        std::printf("  wc -l:                          %9.2f ms\n", wc_seconds * 1e3);
        std::printf("  opening the browser:            %9.2f ms  = %.2f times wc -l%s\n",
                    open_seconds * 1e3, open_seconds / wc_seconds,
                    records == 1'000'000 ? " (budget 40 ms)" : "");
        std::printf("  peak memory opening it:         %9.1f MB  (process alone %.1f MB): "
                    "%.2f bytes a record beyond the file's size\n",
                    open_megabytes, idle_megabytes, beyond_file / static_cast<double>(records));
#ifdef KILN_PROGRAM
        {
            // The program itself, reading every record to export the first: the same table
            // the browser holds.
            const double with_records = program_peak(data);
            std::printf("  peak memory of kiln-color:      %9.1f MB  (with one record %.1f MB): "
                        "%.2f bytes a record beyond the file's size (budget 10)\n",
                        with_records, alone,
                        ((with_records - alone) * 1024 * 1024 - bytes) /
                            static_cast<double>(records));
        }
        {
            // A save adds a line each time: the files stay as large, give or take a few lines.
            const std::filesystem::path small = folder / "small.dta";
            kiln::bench::write_records(small, 10);
            const auto add_to = [&](const std::filesystem::path& file) {
                kiln::bench::run_program({KILN_PROGRAM, "--file", file.string(), "--add", "300,2"});
            };
            const double add_seconds = fastest(runs, [&] { add_to(data); });
            const double small_seconds = fastest(runs, [&] { add_to(small); });
            const double grep_seconds = fastest(runs, [&] {
                kiln::bench::run_program({"grep", "-c", "\x1a", data.string()}, nullptr, true);
            });
            std::printf("  --add of one record:            %9.2f ms  (on 10 records %.2f ms, "
                        "grep -c of a byte 26 %.2f ms: together %.2f ms)\n",
                        add_seconds * 1e3, small_seconds * 1e3, grep_seconds * 1e3,
                        (small_seconds + grep_seconds) * 1e3);
            kiln::bench::write_records(data, records);
        }
#endif

        if (records > 2'000'000) {
            continue;
        }
        const std::filesystem::path copy = folder / "copy.dta";
        const double copy_seconds = fastest(runs, [&] {
            kiln::bench::run_program(
                {"sh", "-c", "cp \"$0\" \"$1\" && sync \"$1\"", data.string(), copy.string()});
        });
        std::filesystem::remove(copy);
        const RecordTable table = file->load_records();
        const std::size_t middle = table.count() / 2;
        double delete_seconds = 1e30;
        for (int run = 0; run < runs; ++run) {
            kiln::bench::write_records(data, records);
            file->load_records(); // as the browser would have, just before
            const auto start = Clock::now();
            file->rewrite_records(middle, table.record(middle));
            delete_seconds = std::min(delete_seconds, seconds_since(start));
        }
        std::printf("  cp and sync of the copy:        %9.2f ms\n", copy_seconds * 1e3);
        std::printf(
            "  deleting one record:            %9.2f ms  = %.2f times cp and sync (budget 3)\n",
            delete_seconds * 1e3, delete_seconds / copy_seconds);
    }

    // Saves into files that only grow: a record, then a sparse run of bytes up to the size.
    std::printf("\nsaving one record into a file of\n");
    for (const std::uintmax_t size :
         {std::uintmax_t{20} << 20, std::uintmax_t{200} << 20, std::uintmax_t{2} << 30}) {
        std::ofstream(data, std::ios::binary | std::ios::trunc) << "440,5\r\n";
        std::filesystem::resize_file(data, size);
        const auto start = Clock::now();
        const double save_megabytes = peak_megabytes(self, "--save", folder);
        std::printf("  %6ju MB: peak memory %6.1f MB (process alone %.1f MB), %.0f ms\n",
                    size >> 20, save_megabytes, idle_megabytes, seconds_since(start) * 1e3);
    }
    // The same with an end-of-file mark near the start: the tail goes into the new file behind
    // the line, a piece at a time.
    std::ofstream(data, std::ios::binary | std::ios::trunc) << "440,5\r\n\x1a";
    std::filesystem::resize_file(data, std::uintmax_t{200} << 20);
    std::printf("  200 MB after an end-of-file mark: peak memory %.1f MB\n",
                peak_megabytes(self, "--save", folder));

    std::filesystem::remove_all(folder);
    return 0;
}
