// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "data/sound_records.h"

#include "core/interruption.h"
#include "core/run_time_error.h"
#include "data/number_forms.h"
#include "data/record_text.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <stdexcept>

namespace kiln::data {

namespace {

// How many records are read between two looks at whether the user asked the program to end:
// a file of hundreds of millions of records takes a while.
constexpr std::size_t RecordsBetweenInterruptionChecks = 1 << 16;
// A deletion gives its new content to the sink in pieces of about this size.
constexpr std::size_t PieceBytes = 1 << 20;

void check_interruption_every(std::size_t records) {
    if (records % RecordsBetweenInterruptionChecks == 0) {
        throw_if_interrupted();
    }
}

std::size_t line_at(std::string_view data, std::size_t position) {
    return 1 + static_cast<std::size_t>(std::count(
                   data.begin(), data.begin() + static_cast<std::ptrdiff_t>(position), '\n'));
}

// The record line, written at `out`, which has room for RecordLineRoom bytes; gives its end.
constexpr std::size_t RecordLineRoom = 2 * FileFormRoom + 3;
char* put_record_line(char* out, float beat, float duration) {
    out = put_file_form(out, beat);
    *out++ = RecordSeparator;
    out = put_file_form(out, duration);
    return std::copy(LineEnd.begin(), LineEnd.end(), out);
}

} // namespace

std::size_t records_end(std::string_view data) {
    std::size_t end = data.size();
    while (end > 0 && is_blank_space(data[end - 1])) {
        --end;
    }
    return end;
}

RecordReader::RecordReader(std::string_view bytes, std::size_t lines_before)
    : numbers_(bytes), data_(bytes.substr(0, numbers_.end_of_data())),
      records_end_(records_end(data_)), lines_before_(lines_before) {}

Record RecordReader::read() {
    const std::size_t start = numbers_.position();
    try {
        Record record;
        record.beat = store_single(numbers_.read_item());
        record.duration = store_single(numbers_.read_item());
        return record;
    } catch (const RunTimeError& failure) {
        throw RunTimeError(failure.number(), failure.site(),
                           FileContext{{}, 0, lines_before_ + line_at(data_, start)});
    }
}

void RecordStream::read(std::string_view piece, const RecordSink& each) {
    if (ended_) {
        return;
    }
    const std::size_t mark = piece.find(EndOfDataByte);
    unread_.append(piece.substr(0, mark));
    ended_ = mark != std::string_view::npos;
    // A reading that stops before the last byte given is what any bytes after it leave it:
    // each of its steps ended at a byte it saw. Blank space with nothing after it yet waits.
    RecordReader reader(unread_, lines_before_);
    std::size_t kept = 0;
    for (; reader.record_ahead(); kept = reader.position()) {
        std::optional<Record> record;
        try {
            record = reader.read();
        } catch (const RunTimeError&) {
            if (ended_ || reader.position() < unread_.size()) {
                throw;
            }
        }
        if (!ended_ && reader.position() >= unread_.size()) {
            break;
        }
        each(*record);
    }
    lines_before_ += static_cast<std::size_t>(
        std::count(unread_.begin(), unread_.begin() + static_cast<std::ptrdiff_t>(kept), '\n'));
    unread_.erase(0, kept);
}

RecordTable RecordTable::create(std::size_t count) {
    return out_of_memory_is_error_7(FailSite::RecordTableMemory, [&] {
        if (count >= std::numeric_limits<std::size_t>::max() / sizeof(float)) {
            throw std::length_error("record table");
        }
        RecordTable table;
        table.beats.assign(count + 1, 0.0F);
        table.durations.assign(count + 1, 0.0F);
        return table;
    });
}

std::string record_line(float beat, float duration) {
    std::array<char, RecordLineRoom> line{};
    return {line.data(), put_record_line(line.data(), beat, duration)};
}

RecordTable read_records_from(std::string_view bytes) {
    return out_of_memory_is_error_7(FailSite::RecordsReadMemory, [&] {
        // Nearly every file holds a record a line: room for that many, so the table is made
        // once, without the copies and the slack of growing it, and cut to what was read.
        const std::string_view data = bytes.substr(0, NumberReader(bytes).end_of_data());
        const auto lines = static_cast<std::size_t>(std::count(data.begin(), data.end(), '\n'));
        RecordTable table = RecordTable::create(lines + 1);
        std::size_t count = 0; // entry 0 is never used
        for (RecordReader reader(data); reader.record_ahead();) {
            const Record record = reader.read();
            ++count;
            if (count >= table.beats.size()) { // more records than lines
                table.beats.resize(2 * table.beats.size());
                table.durations.resize(table.beats.size());
            }
            table.beats[count] = record.beat;
            table.durations[count] = record.duration;
            check_interruption_every(count);
        }
        table.beats.resize(count + 1);
        table.durations.resize(count + 1);
        return table;
    });
}

namespace {

// The save spot where the reading of the last record stopped at `position`.
SaveSpot spot_at(std::string_view data, std::size_t position, bool open) {
    // Text right after a number that the end of the data ended would lengthen it; and a line
    // that would follow blanks on the last record's line goes on a line of its own.
    return {position, position == data.size() && position > 0 &&
                          (open || is_blank_or_tab(data[position - 1]))};
}

} // namespace

std::optional<SaveSpot> save_spot(std::string_view tail, bool whole) {
    if (whole) {
        try {
            RecordReader reader(tail);
            while (reader.record_ahead()) {
                reader.read();
            }
            return spot_at(tail, reader.position(), reader.last_item_open());
        } catch (const RunTimeError&) {
            // A file that does not read: the line goes after its last number, as below.
        }
    }
    // From the tail alone. Items are read from a place where one surely begins: right after a
    // comma, or after a run of line ends (each of them is taken by a separator or by an empty
    // item, and none takes anything else). Before the first of them, only the start of the
    // data is one.
    const std::size_t end = records_end(tail);
    std::optional<std::size_t> start;
    for (std::size_t at = end; at > 0 && !start; --at) {
        const char before = tail[at - 1];
        if (before == RecordSeparator ||
            (is_line_end(before) && at < tail.size() && !is_line_end(tail[at]))) {
            start = at;
        }
    }
    if (!start && !whole) {
        return std::nullopt;
    }
    NumberReader numbers(tail.substr(start.value_or(0)));
    bool open = false;
    while (start.value_or(0) + numbers.position() < end) {
        numbers.read_item();
        open = numbers.last_item_open();
    }
    const std::size_t position = start.value_or(0) + numbers.position();
    // Whether that last number is a record's duration depends on how many came before it,
    // unless nothing but blanks follows: a beat there would have no duration, and the file
    // would not read. Otherwise a tab or a line end after it could still be read as the
    // duration, and only the whole data tells.
    if (!whole && tail.find_first_not_of(' ', position) != std::string_view::npos) {
        return std::nullopt;
    }
    return spot_at(tail, position, open);
}

std::string with_record_saved(std::string_view bytes, float beat, float duration) {
    const std::string_view data = bytes.substr(0, NumberReader(bytes).end_of_data());
    const SaveSpot spot = *save_spot(data, true);
    std::string saved(bytes.substr(0, spot.position));
    if (spot.line_end_first) {
        saved += LineEnd;
    }
    saved += record_line(beat, duration);
    saved += bytes.substr(spot.position);
    return saved;
}

Deletion write_without_record(std::string_view bytes, std::size_t number, const Record& shown,
                              const ContentSink& sink) {
    // Lines are made in one buffer, reused for every piece.
    std::string piece(PieceBytes + RecordLineRoom, '\0');
    char* const begin = piece.data();
    char* out = begin;
    const auto give = [&] {
        if (out != begin) {
            sink(std::string_view(begin, static_cast<std::size_t>(out - begin)));
            out = begin;
        }
    };
    RecordReader reader(bytes);
    std::size_t index = 1;
    for (; reader.record_ahead(); ++index) {
        check_interruption_every(index);
        const std::string_view rest = reader.unread_data();
        Record record;
        try {
            record = reader.read();
        } catch (const RunTimeError&) {
            if (index <= number) {
                return Deletion::RecordMoved;
            }
            // Not whole records: kept as they stand, so that no saved tone is lost.
            give();
            sink(rest);
            return Deletion::Done;
        }
        if (index == number) {
            if (record != shown) {
                return Deletion::RecordMoved;
            }
            continue;
        }
        out = put_record_line(out, record.beat, record.duration);
        if (out - begin >= static_cast<std::ptrdiff_t>(PieceBytes)) {
            give();
        }
    }
    if (index <= number) {
        return Deletion::RecordMoved; // the file now ends before it
    }
    give();
    return Deletion::Done;
}

} // namespace kiln::data
