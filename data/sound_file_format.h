#pragma once

// The layout of SOUND.DTA, worked on bytes in memory: the file operations in sound_file.cpp
// read the whole file into a buffer and hand it here, so every reading rule can be tested
// (and fuzzed) without touching a disk.

#include "data/sound_file.h"
#include "data/sound_file_scan.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kiln::data {

// The line of one record: the beat and the duration in the file form, a comma between them,
// CR LF after them.
std::string record_line(float beat, float duration);

// How many records `bytes` hold. Reading stops at the end of the data, or where only blanks,
// tabs, CR and LF are left. Error 62 when the data ends in the middle of a record; 6 when a
// number is too large for a single.
std::size_t count_records_in(std::string_view bytes);
// The same, shared out as `plan` says; any plan gives the same count.
std::size_t count_records_in(std::string_view bytes, const ReadingPlan& plan);

// Reads the first `count` records of `bytes` into entries 1 to `count` of `table`, which must
// have room for them (error 5 otherwise). Error 62 when fewer records are there.
void load_records_from(std::string_view bytes, std::size_t count, RecordTable& table);
// The same, shared out as `plan` says; any plan gives the same table.
void load_records_from(std::string_view bytes, std::size_t count, RecordTable& table,
                       const ReadingPlan& plan);

// Receives the bytes of a new file in pieces, in order.
using ContentSink = std::function<void(std::string_view piece)>;

// What a deletion writes, given to `sink` in pieces so that no second copy of the file is
// held: records 1 to `count` of `table` except record `skip`, then the records of
// `current_bytes` after its first `count`, when those first `count` are exactly the table's
// (someone appended while the table was on the screen). When they are not, the file was
// changed under us in a way we cannot merge, and the table alone is written.
void write_rewritten_content(const RecordTable& table, std::size_t count, std::size_t skip,
                             std::string_view current_bytes, const ContentSink& sink);

// The same, as one text.
std::string rewritten_content(const RecordTable& table, std::size_t count, std::size_t skip,
                              std::string_view current_bytes);

} // namespace kiln::data
