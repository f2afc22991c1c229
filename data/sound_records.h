// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// The records of SOUND.DTA, read from and written to bytes in memory: bytes in, bytes out.
// The file layer (platform/files) reads the file and hands its bytes here, so every reading
// and writing rule can be tested (and fuzzed) without touching a disk.

#include "data/number_forms.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiln::data {

struct Record {
    float beat = 0;     // hertz
    float duration = 0; // ticks
    bool operator==(const Record&) const = default;
};

// The record browser's table: beats and durations of records 1 to N at indices 1 to N;
// index 0 is never used.
struct RecordTable {
    std::vector<float> beats;
    std::vector<float> durations;

    // A table for `count` records, every entry 0. Run-time error 7 when it cannot be had.
    static RecordTable create(std::size_t count);
    std::size_t count() const { return beats.empty() ? 0 : beats.size() - 1; }
    Record record(std::size_t number) const { return {beats[number], durations[number]}; }
};

// Where the records of `data` (bytes up to the end of the data) end: blanks, tabs, CR and LF
// after the last record are the end of the data too, as editors like to leave an empty line
// there and reading it as a lone 0 would stop the browser with error 62. The reading, the
// save and the deletion all take the end of the records from here.
std::size_t records_end(std::string_view data);

// Reads the records one at a time, each a beat and a duration, each a number item.
class RecordReader {
public:
    // `lines_before`: the line feeds that came before `bytes`, for the lines errors name.
    explicit RecordReader(std::string_view bytes, std::size_t lines_before = 0);

    // Whether another record begins here.
    bool record_ahead() const { return numbers_.position() < records_end_; }
    // Reads the next record. Error 62 when the data ends before it is whole, 6 when a number
    // is too large for a single; either carries the line where the record begins.
    Record read();
    // The bytes not read yet, up to the end of the data.
    std::string_view unread_data() const { return data_.substr(numbers_.position()); }
    // Where the next record begins; NumberReader::last_item_open.
    std::size_t position() const { return numbers_.position(); }
    bool last_item_open() const { return numbers_.last_item_open(); }

private:
    NumberReader numbers_;
    std::string_view data_; // up to the end of the data
    std::size_t records_end_;
    std::size_t lines_before_;
};

// Reads the records of data given in pieces, cut anywhere, as RecordReader reads them from the
// pieces joined: the bytes of a record that a piece leaves unfinished wait for the next, so
// memory for a piece and a record is all it takes, whatever the data's size.
class RecordStream {
public:
    using RecordSink = std::function<void(const Record&)>;
    // Gives `each`, in order, the records that the pieces so far are sure to hold; error 62 or
    // 6 as RecordReader gives them, with the line. A byte 26 ends the data there.
    void read(std::string_view piece, const RecordSink& each);
    // The data ends: the records of what is left.
    void finish(const RecordSink& each) { read({&EndOfDataByte, 1}, each); }

private:
    std::string unread_;
    std::size_t lines_before_ = 0; // line feeds before `unread_`
    bool ended_ = false;
};

// The line of one record: the beat and the duration in the file form, a comma between them,
// CR LF after them.
std::string record_line(float beat, float duration);

// Every record of `bytes`, in one reading, into one table made once. Error 7 without memory.
RecordTable read_records_from(std::string_view bytes);

// Where a save's line goes: right where the reading of the last record stopped, so in front
// of the blank space after it and in front of a byte 26, and so that the line is read as the
// next record whatever the file holds. A line end goes first where the last record has none.
struct SaveSpot {
    std::size_t position = 0;
    bool line_end_first = false;
    bool operator==(const SaveSpot&) const = default;
};

// The save spot in `tail`, the last bytes of the data (ending where the data ends: at the
// first byte 26 or the physical end), as a position in `tail`. `whole` says that `tail` is
// all of the data; otherwise nothing is given when the bytes are too few to tell, and the
// caller looks again with more of them.
std::optional<SaveSpot> save_spot(std::string_view tail, bool whole);

// The bytes of a whole file with the line of one record saved, as a save writes them.
std::string with_record_saved(std::string_view bytes, float beat, float duration);

// Receives the bytes of a new file in pieces, in order.
using ContentSink = std::function<void(std::string_view piece)>;

enum class Deletion {
    Done,
    // Record `number` of the file as it is now is not the record the user was shown: another
    // copy, or a person, changed the file. Nothing is to be written.
    RecordMoved,
};

// What a deletion writes, given to `sink` in pieces: the records of `bytes` except record
// `number`, each in the program's own form. Records read as they now stand in the file, so
// whatever another copy saved, deleted or changed meanwhile is kept as it is; if the records
// after the deleted one do not read as whole records, those bytes are kept as they stand
// rather than lost. Gives RecordMoved when record `number` is not `shown`: what the sink got
// by then is to be thrown away.
Deletion write_without_record(std::string_view bytes, std::size_t number, const Record& shown,
                              const ContentSink& sink);

} // namespace kiln::data
