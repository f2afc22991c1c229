#pragma once

// Reading the record lines the program writes itself, fast. A data file of a million tones is
// almost all such lines; the number item reading gives the same results for them, with far
// more work a byte. They are found a block of bytes at a time, and loading then converts the
// runs found in a tight loop of its own.
//
// A plain record here is: 1 to 9 digits, a comma, 1 to 9 digits, then CR LF or a lone LF, and
// the next byte is a digit. For such a record the number item reading gives the two whole
// numbers (stored as singles, rounded to nearest) and stops on that digit, the first byte of
// the next record: the line end is whole, and no byte 26, blank or end of the data is met.
// A run stops before the first record that is anything else (the last one of a file always
// is), so the caller can go on there with the general reading and get what it alone would.
// Whether a record is plain depends on its own bytes and the one after it alone, so a run can
// be looked for anywhere, ahead of the reading, and is the same when the reading comes there.

#include <cstddef>
#include <string_view>

namespace kiln::data {

struct PlainRecordRun {
    std::size_t records; // how many plain records were read
    std::size_t end;     // where the record after them begins
};

// Which instructions the block reading uses: the baseline of the processor family, or the
// wider vectors and bit instructions most processors of the last decade have. Both give the
// same runs and values.
enum class ScanInstructions { Baseline, Wide };

// The widest this processor runs (and the program was built with).
ScanInstructions widest_scan_instructions();

// How a reading of the data is shared out: into how many pieces, on how many threads, with
// which instructions. Any plan gives the same results.
struct ReadingPlan {
    std::size_t pieces = 1;
    std::size_t threads = 1;
    ScanInstructions instructions = ScanInstructions::Baseline;

    // For `bytes` bytes of data: below a few hundred kilobytes a piece, starting a thread costs
    // more than it saves, and never more threads than this process can run at once.
    static ReadingPlan for_bytes(std::size_t bytes);
};

// Steps over the plain records of `data` from `start` on, the ones that begin before `limit`.
// `data` may go on past the end of the data: the byte 26 that ends it is no part of a plain
// record, so the run stops before it all the same. The run stops before the first record that
// is not plain, which is the general reading's, or at `limit` when every record up to it is
// plain.
PlainRecordRun skip_plain_records(std::string_view data, std::size_t start, std::size_t limit,
                                  ScanInstructions instructions);

// Converts the first `records` records of a run that skip_plain_records found at `start` into
// `beats[0..]` and `durations[0..]`. It trusts that run: it checks nothing again.
void convert_plain_records(std::string_view data, std::size_t start, std::size_t records,
                           float* beats, float* durations, ScanInstructions instructions);

} // namespace kiln::data
