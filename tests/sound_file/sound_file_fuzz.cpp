// Arbitrary file bytes through the record reading: a run-time error is an expected answer to
// bad data; a crash, a hang or a sanitizer report is not. What reads as records must also
// survive being written back: a deletion of nothing rewrites the same records. And the data
// cut into pieces, read piece by piece, must give what one reading from the start gives.

#include "data/sound_file_format.h"
#include "core/run_time_error.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Enough to try loading more records than a short input can hold, without a large table.
constexpr std::size_t MostRecordsAskedFor = 64;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiln::data;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::size_t count = 0;
    try {
        count = count_records_in(bytes);
    } catch (const kiln::RunTimeError&) {
        // The browser stops here; loading a few records must still be safe.
        RecordTable table = RecordTable::create(MostRecordsAskedFor);
        try {
            load_records_from(bytes, MostRecordsAskedFor, table);
        } catch (const kiln::RunTimeError&) {
        }
        return 0;
    }
    // Every byte holds at most one record.
    check(count <= size);

    // What was counted loads without a stop.
    RecordTable table = RecordTable::create(count);
    load_records_from(bytes, count, table);

    // As many pieces as the first byte says, up to one every few bytes, read with the other
    // instructions than the first reading used.
    const ScanInstructions other =
        ReadingPlan::for_bytes(size).instructions == ScanInstructions::Baseline
            ? widest_scan_instructions()
            : ScanInstructions::Baseline;
    const ReadingPlan in_pieces{size == 0 ? 1 : 1 + std::size_t{data[0]} % 32, 1, other};
    check(count_records_in(bytes, in_pieces) == count);
    RecordTable from_pieces = RecordTable::create(count);
    load_records_from(bytes, count, from_pieces, in_pieces);
    check(from_pieces.beats == table.beats && from_pieces.durations == table.durations);

    // Written back in the program's own form, the same records come out again.
    const std::string rewritten = rewritten_content(table, count, 0, bytes);
    check(count_records_in(rewritten) == count);
    RecordTable again = RecordTable::create(count);
    load_records_from(rewritten, count, again);
    for (std::size_t index = 1; index <= count; ++index) {
        check(again.beats[index] == table.beats[index]);
        check(again.durations[index] == table.durations[index]);
    }
    return 0;
}
