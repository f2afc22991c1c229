// Figures for the data file on a large SOUND.DTA: opening the browser (count and load) next
// to the time `wc -l` takes to read the same bytes, the table's memory per record, and a
// deletion's time and peak memory. Prints figures; it passes or fails nothing.
//
//   sound_file_bench [records]      (1,000,000 by default, about 10 MB)

#include "data/sound_file.h"
#include "data/sound_file_format.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using kiln::data::RecordTable;
using kiln::data::SoundFile;
using Clock = std::chrono::steady_clock;

constexpr std::size_t DefaultRecordCount = 1'000'000;
// Each figure is the fastest of this many runs, the one least disturbed by other work.
constexpr int Runs = 15;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double fastest(const std::function<void()>& action) {
    double best = 1e30;
    for (int run = 0; run < Runs; ++run) {
        const auto start = Clock::now();
        action();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// Runs a program to its end; what it prints is thrown away, or given back when `output` is
// asked for.
void run_program(const std::vector<std::string>& arguments, std::string* output = nullptr) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe_ends[2] = {-1, -1};
    if (output != nullptr) {
        if (::pipe(pipe_ends) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
        ::close(pipe_ends[1]);
        char buffer[256];
        for (ssize_t got = 0; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
            output->append(buffer, static_cast<std::size_t>(got));
        }
        ::close(pipe_ends[0]);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
}

RecordTable open_browser(const SoundFile& file) {
    const std::size_t count = file.count_records();
    RecordTable table = RecordTable::create(count);
    file.load_records(count, table);
    return table;
}

// The most memory the process has held, from the kernel's own account. (The rusage of a
// spawned child would count the memory of its parent before the exec.)
long peak_kibibytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// The child modes measure one operation's peak memory in a process of its own.
int child_main(const std::string& mode, const std::filesystem::path& folder) {
    const SoundFile file(folder);
    if (mode == "--open") {
        open_browser(file);
    } else if (mode == "--delete") {
        const RecordTable table = open_browser(file);
        file.rewrite_records(table, table.count(), table.count() / 2);
    }
    std::printf("%ld\n", peak_kibibytes());
    return 0;
}

double peak_megabytes(const std::string& self, const std::string& mode,
                      const std::filesystem::path& folder) {
    std::string output;
    run_program({self, mode, folder.string()}, &output);
    return std::strtod(output.c_str(), nullptr) / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string self = argv[0];
    if (argc == 3 && std::string(argv[1]).starts_with("--")) {
        return child_main(argv[1], argv[2]);
    }
    const std::size_t record_count =
        argc > 1 ? std::strtoull(argv[1], nullptr, 10) : DefaultRecordCount;

    std::string folder_pattern = (std::filesystem::temp_directory_path() / "kiln-bench-XXXXXX");
    if (::mkdtemp(folder_pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path folder = folder_pattern;
    const std::filesystem::path data = folder / "SOUND.DTA";

    // Tones as the editor makes them: whole beats from 37 up, whole durations from 1 up.
    std::string content;
    for (std::size_t index = 0; index < record_count; ++index) {
        content += kiln::data::record_line(static_cast<float>(37 + index * 7919 % 8000),
                                           static_cast<float>(1 + index % 99));
    }
    const auto write_content = [&] { std::ofstream(data, std::ios::binary) << content; };
    write_content();
    const SoundFile file(folder);

    // Both read the file from the page cache: the first run of each warms it.
    const double wc_seconds = fastest([&] { run_program({"wc", "-l", data.string()}); });
    std::size_t loaded = 0;
    const double open_seconds = fastest([&] { loaded = open_browser(file).count(); });
    // The same reading on bytes already in memory, on one thread and as a file this size is
    // shared out, to show where the time goes.
    const kiln::data::ReadingPlan shared_out = kiln::data::ReadingPlan::for_bytes(content.size());
    const auto in_memory = [&](const kiln::data::ReadingPlan& plan) {
        return fastest([&] {
            const std::size_t count = kiln::data::count_records_in(content, plan);
            RecordTable table = RecordTable::create(count);
            kiln::data::load_records_from(content, count, table, plan);
        });
    };
    const double baseline_seconds = in_memory({1, 1, kiln::data::ScanInstructions::Baseline});
    const double one_thread_seconds = in_memory({1, 1, shared_out.instructions});
    const double shared_out_seconds = in_memory(shared_out);

    const RecordTable table = open_browser(file);
    const std::size_t table_bytes =
        (table.beats.capacity() + table.durations.capacity()) * sizeof(float);

    double delete_seconds = 1e30;
    for (int run = 0; run < Runs; ++run) {
        write_content();
        const auto start = Clock::now();
        file.rewrite_records(table, table.count(), table.count() / 2);
        delete_seconds = std::min(delete_seconds, seconds_since(start));
    }
    // Empty lines read one number each; a long run of them must not cost more than its length.
    constexpr std::size_t EmptyLines = 500'000;
    std::string empty_lines;
    for (std::size_t line = 0; line < EmptyLines; ++line) {
        empty_lines += "\r\n";
    }
    std::ofstream(data, std::ios::binary) << empty_lines << "440,5\r\n";
    const double empty_lines_seconds = fastest([&] { file.count_records(); });

    write_content();
    const double idle_megabytes = peak_megabytes(self, "--idle", folder);
    const double open_megabytes = peak_megabytes(self, "--open", folder);
    write_content();
    const double delete_megabytes = peak_megabytes(self, "--delete", folder);

    std::printf("SOUND.DTA: %zu records, %zu bytes (%zu loaded)\n", record_count, content.size(),
                loaded);
    std::printf("wc -l:                        %8.2f ms\n", wc_seconds * 1e3);
    std::printf("count_records + load_records: %8.2f ms  (%.2f times wc -l)\n", open_seconds * 1e3,
                open_seconds / wc_seconds);
    std::printf("  the same in memory:  %.2f ms on one thread (%.2f with the baseline "
                "instructions), %.2f ms on %zu threads\n",
                one_thread_seconds * 1e3, baseline_seconds * 1e3, shared_out_seconds * 1e3,
                shared_out.threads);
    std::printf("record table:                 %8.2f bytes a record\n",
                static_cast<double>(table_bytes) / static_cast<double>(record_count));
    std::printf("rewrite_records (one deleted):%8.2f ms\n", delete_seconds * 1e3);
    std::printf("count_records, %zu empty lines and a record: %.2f ms\n", EmptyLines,
                empty_lines_seconds * 1e3);
    std::printf("peak memory: process alone %.1f MB, browser open %.1f MB, deletion %.1f MB\n",
                idle_megabytes, open_megabytes, delete_megabytes);

    std::filesystem::remove_all(folder);
    return 0;
}
