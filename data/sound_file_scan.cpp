/*
 * Picks at run time between two builds of the same block reading, and sizes how a reading is
 * shared out. A plan carries the choice of instructions; the scan finds a run with it, and the
 * conversion then relies on that run.
 */
#include "data/sound_file_scan.h"

#include "data/side_by_side.h"
#include "data/sound_file_scan_blocks.h"

#include <algorithm>

namespace kiln::data {

namespace {

// The smallest piece worth a thread of its own; measured on a data file of a million records.
constexpr std::size_t BytesPerThread = 512 * 1024;
// Past this the pieces are so small that the memory, not the threads, sets the pace.
constexpr std::size_t MostThreads = 8;

bool processor_runs_wide_scan() {
#if defined(__x86_64__) || defined(__i386__)
    // One missing feature is enough to fall back to the baseline.
    return wide_scan::built() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("pclmul");
#else
    return false;
#endif
}

} // namespace

ScanInstructions widest_scan_instructions() {
    // Worked out on the first call only; threads arriving together wait for that one result.
    static const ScanInstructions widest =
        processor_runs_wide_scan() ? ScanInstructions::Wide : ScanInstructions::Baseline;
    return widest;
}

ReadingPlan ReadingPlan::for_bytes(std::size_t bytes) {
    // 3 MiB gives 6 threads, or 4 on four processors; under 1 MiB gives 1. The inner max keeps the
    // upper bound from falling below the lower, which clamp forbids.
    const std::size_t threads = std::clamp<std::size_t>(
        bytes / BytesPerThread, 1,
        std::min(std::max<std::size_t>(processors_for_us(), 1), MostThreads));
    return {threads, threads, widest_scan_instructions()};
}

PlainRecordRun skip_plain_records(std::string_view data, std::size_t start, std::size_t limit,
                                  ScanInstructions instructions) {
    // The processor is not asked again here, so Wide must only be passed where it runs.
    return instructions == ScanInstructions::Wide
               ? wide_scan::skip_plain_records(data.data(), data.size(), start, limit)
               : skip_plain_records_in(data.data(), data.size(), start, limit);
}

void convert_plain_records(std::string_view data, std::size_t start, std::size_t records,
                           float* beats, float* durations, ScanInstructions instructions) {
    if (instructions == ScanInstructions::Wide) {
        wide_scan::convert_plain_records(data.data(), data.size(), start, records, beats,
                                         durations);
    } else {
        convert_plain_records_in(data.data(), data.size(), start, records, beats, durations);
    }
}

} // namespace kiln::data
