// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// The records of SOUND.DTA, read from and written to bytes in memory. The file operations in
// sound_file.cpp read the file into a buffer and hand it here, so every reading rule can be
// tested (and fuzzed) without touching a disk.

#include "data/number_forms.h"

#include <cstddef>
#include <functional>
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

// Reads the records one at a time, as the program's input statement reads them: a beat, then
// a duration, each a number item. The lines the program writes itself (whole numbers, a
// comma, CR LF) are read by a short way of their own, which gives what the item reading gives.
class RecordReader {
public:
    explicit RecordReader(std::string_view bytes);

    // Whether another record begins here. Blanks, tabs, CR and LF after the last record are
    // the end of the data too: editors like to leave an empty line there, and reading it as
    // a lone 0 would stop the browser with error 62.
    bool record_ahead() const { return position_ < blank_tail_start_; }

    // Reads the lines the program writes itself ("440,5" and CR LF: whole numbers of up to 7
    // digits, as the file form writes them) that follow one another from here, at most `room` of
    // them, into `beats` and `durations`, and stops before any other record: what read() would
    // give, in less time. Gives how many it read.
    std::size_t read_own_lines(float* beats, float* durations, std::size_t room);
    // Goes past such lines, at most `room` of them, and gives how many.
    std::size_t skip_own_lines(std::size_t room);

    // Reads the next record. Error 62 when the data ends before it is whole, 6 when a number
    // is too large for a single; either carries the line where the record begins.
    Record read();

    // Where the next record begins, and where the last one read began.
    std::size_t position() const { return position_; }
    std::size_t record_start() const { return record_start_; }
    // How many bytes from record_start() are the last record's line exactly as the program
    // would write it, so that copying them writes it; 0 when it is written otherwise.
    std::size_t own_line_length() const { return own_line_length_; }
    // The bytes not read yet, up to the end of the data.
    std::string_view unread_data() const { return data_.substr(position_); }

private:
    bool read_plain(Record& record);

    // Made once: it finds the end of the data, which every record read by items then shares.
    NumberReader numbers_;
    std::string_view data_;        // up to the end of the data
    std::size_t blank_tail_start_; // where the blank space before the end of the data begins
    std::size_t position_ = 0;
    std::size_t record_start_ = 0;
    std::size_t own_line_length_ = 0;
};

// The line of one record: the beat and the duration in the file form, a comma between them,
// CR LF after them.
std::string record_line(float beat, float duration);
void append_record_line(std::string& text, float beat, float duration);

// Every record of `bytes`, in one reading. Error 7 when memory runs out.
RecordTable read_records_from(std::string_view bytes);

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
// rather than lost. Gives RecordMoved, having stopped, when record `number` is not `shown`.
Deletion write_without_record(std::string_view bytes, std::size_t number, const Record& shown,
                              const ContentSink& sink);

} // namespace kiln::data
