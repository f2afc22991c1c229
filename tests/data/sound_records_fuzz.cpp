// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Arbitrary file bytes through the record reading: a run-time error is an expected answer to
// bad data; a crash, a hang or a sanitizer report is not. The reading must give what reading
// item by item gives, in one piece or in pieces cut anywhere, and any file that reads must still
// read after a save (one record more, the new one last) and after a deletion (one record fewer, the
// others the same).

#include "core/run_time_error.h"
#include "data/number_forms.h"
#include "data/sound_records.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Item by item, and nothing else: the records before the first that does not read, and the
// number of the error that stopped the reading there (0 when none did).
std::vector<kiln::data::Record> reference_records(std::string_view bytes, int& error_number) {
    using namespace kiln::data;
    NumberReader reader(bytes);
    std::vector<Record> records;
    error_number = 0;
    try {
        while (!reader.at_end_of_data() && !reader.only_blank_space_left()) {
            const float beat = store_single(reader.read_item());
            records.push_back({beat, store_single(reader.read_item())});
        }
    } catch (const kiln::RunTimeError& failure) {
        error_number = failure.number();
    }
    return records;
}

bool same_bits(float left, float right) {
    return std::bit_cast<std::uint32_t>(left) == std::bit_cast<std::uint32_t>(right);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiln::data;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    int expected_error = 0;
    const std::vector<Record> expected = reference_records(bytes, expected_error);
    std::size_t expected_line = 0;
    try {
        const RecordTable table = read_records_from(bytes);
        check(expected_error == 0 && table.count() == expected.size());
        for (std::size_t index = 1; index <= table.count(); ++index) {
            check(same_bits(table.beats[index], expected[index - 1].beat));
            check(same_bits(table.durations[index], expected[index - 1].duration));
        }
    } catch (const kiln::RunTimeError& failure) {
        check(failure.number() == expected_error);
        expected_line = failure.file() ? failure.file()->line : 0;
    }

    // In pieces whose lengths the bytes themselves choose: the same records, then the same
    // error at the same line.
    std::size_t streamed = 0;
    const auto same_as_expected = [&](const Record& record) {
        check(streamed < expected.size() && same_bits(record.beat, expected[streamed].beat) &&
              same_bits(record.duration, expected[streamed].duration));
        ++streamed;
    };
    RecordStream stream;
    try {
        for (std::size_t at = 0; at < size;) {
            const std::size_t length = 1 + data[at] % 13 * (data[size - 1 - at] % 5 + 1);
            stream.read(bytes.substr(at, length), same_as_expected);
            at += length;
        }
        stream.finish(same_as_expected);
        check(expected_error == 0);
    } catch (const kiln::RunTimeError& failure) {
        check(failure.number() == expected_error &&
              (failure.file() ? failure.file()->line : 0) == expected_line);
    }
    check(streamed == expected.size());
    if (expected_error != 0) {
        return 0;
    }

    // Any file that reads, read after a save, has one record more, the new one last, and the
    // others as they were; the save's place found from the tail alone is the same.
    const float beat = size % 3 == 0 ? 440.0F : 18.7F;
    const float duration = size % 2 == 0 ? 5.0F : 0.05F;
    int saved_error = 0;
    const std::vector<Record> saved =
        reference_records(with_record_saved(bytes, beat, duration), saved_error);
    check(saved_error == 0 && saved.size() == expected.size() + 1);
    for (std::size_t index = 0; index < expected.size(); ++index) {
        check(same_bits(saved[index].beat, expected[index].beat));
        check(same_bits(saved[index].duration, expected[index].duration));
    }
    check(same_bits(saved.back().beat, beat) && same_bits(saved.back().duration, duration));
    const std::string_view whole = bytes.substr(0, NumberReader(bytes).end_of_data());
    const SaveSpot spot = *save_spot(whole, true);
    for (std::size_t tail = 1; tail < whole.size(); tail *= 2) {
        if (const auto found = save_spot(whole.substr(whole.size() - tail), false)) {
            check(found->position + whole.size() - tail == spot.position &&
                  found->line_end_first == spot.line_end_first);
        }
    }
    if (expected.empty()) {
        return 0;
    }

    // A deletion of any record writes the others again in the program's own form: one
    // record fewer, the others' values unchanged.
    const std::size_t deleted = 1 + size % expected.size();
    std::string rewritten;
    const Deletion deletion = write_without_record(
        bytes, deleted, expected[deleted - 1], [&](std::string_view piece) { rewritten += piece; });
    check(deletion == Deletion::Done);
    int again_error = 0;
    const std::vector<Record> again = reference_records(rewritten, again_error);
    check(again_error == 0 && again.size() + 1 == expected.size());
    // Compared as values: a tiny negative number reads as -0, which is written as "0".
    for (std::size_t index = 0; index < again.size(); ++index) {
        check(again[index] == expected[index < deleted - 1 ? index : index + 1]);
    }
    return 0;
}
