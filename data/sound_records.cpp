#include "data/sound_records.h"

#include "core/interruption.h"
#include "core/run_time_error.h"
#include "data/number_forms.h"
#include "data/record_text.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

namespace kiln::data {

namespace {

// How many records are read between two looks at whether the user asked the program to end:
// a file of hundreds of millions of records takes a while.
constexpr std::size_t RecordsBetweenInterruptionChecks = 1 << 16;

void check_interruption_every(std::size_t records) {
    if (records % RecordsBetweenInterruptionChecks == 0) {
        throw_if_interrupted();
    }
}

// A whole number of up to this many digits is below 2^30: exact in 32 bits, and rounded to
// a single once, as the item reading rounds it.
constexpr int PlainDigits = 9;
// Up to 2^24 every whole number is a single, so its digits are its file form.
constexpr std::uint32_t LargestExactWhole = 1 << 24;

struct PlainNumber {
    std::uint32_t value = 0;
    std::size_t end = 0;  // where its digits end
    bool own_form = false; // written as the file form writes it: no leading zero, exact
};

// 1 to PlainDigits digits at `position`, ending at the end of `data` or at any other byte.
bool read_plain_number(std::string_view data, std::size_t position, PlainNumber& number) {
    const std::size_t limit = std::min(data.size(), position + PlainDigits);
    std::size_t at = position;
    std::uint32_t value = 0;
    for (; at < limit && is_digit(data[at]); ++at) {
        value = value * 10 + static_cast<std::uint32_t>(data[at] - '0');
    }
    if (at == position || (at < data.size() && is_digit(data[at]))) {
        return false;
    }
    number.value = value;
    number.end = at;
    number.own_form = (data[position] != '0' || at == position + 1) && value <= LargestExactWhole;
    return true;
}

// What follows the last record: where the blank space before the end of the data begins.
std::size_t blank_tail_start(std::string_view data) {
    std::size_t start = data.size();
    while (start > 0 && is_blank_space(data[start - 1])) {
        --start;
    }
    return start;
}

std::size_t line_at(std::string_view data, std::size_t position) {
    return 1 + static_cast<std::size_t>(std::count(data.begin(),
                                                   data.begin() + static_cast<std::ptrdiff_t>(position),
                                                   '\n'));
}

} // namespace

RecordReader::RecordReader(std::string_view bytes)
    : data_(bytes.substr(0, std::min(bytes.find(EndOfDataByte), bytes.size()))),
      blank_tail_start_(blank_tail_start(data_)) {}

// Digits, a comma, digits and a line end (or the end of the data): both items end at bytes
// the item reading ends them at, and their values need no scaling, so this gives exactly what
// reading two items gives, and stops where they stop.
bool RecordReader::read_plain(Record& record) {
    PlainNumber beat;
    PlainNumber duration;
    if (!read_plain_number(data_, position_, beat) || beat.end == data_.size() ||
        data_[beat.end] != RecordSeparator ||
        !read_plain_number(data_, beat.end + 1, duration)) {
        return false;
    }
    const std::size_t end = duration.end;
    if (end < data_.size() && data_[end] != '\r' && data_[end] != '\n') {
        return false;
    }
    record.beat = static_cast<float>(beat.value);
    record.duration = static_cast<float>(duration.value);
    position_ = end == data_.size() ? end : skip_separator(data_, end);
    const bool own_line_end = data_.substr(end, LineEnd.size()) == LineEnd;
    own_line_length_ =
        beat.own_form && duration.own_form && own_line_end ? end + LineEnd.size() - record_start_
                                                           : 0;
    return true;
}

Record RecordReader::read() {
    record_start_ = position_;
    Record record;
    if (read_plain(record)) {
        return record;
    }
    own_line_length_ = 0;
    NumberReader numbers(data_);
    numbers.skip_to(position_);
    try {
        record.beat = store_single(numbers.read_item());
        record.duration = store_single(numbers.read_item());
    } catch (const RunTimeError& failure) {
        throw RunTimeError(failure.number(), FileContext{{}, 0, line_at(data_, record_start_)},
                           failure.program_counter());
    }
    position_ = numbers.position();
    return record;
}

RecordTable RecordTable::create(std::size_t count) {
    try {
        if (count >= std::numeric_limits<std::size_t>::max() / sizeof(float)) {
            throw std::length_error("record table");
        }
        RecordTable table;
        table.beats.assign(count + 1, 0.0F);
        table.durations.assign(count + 1, 0.0F);
        return table;
    } catch (const std::bad_alloc&) {
        throw RunTimeError(error::OutOfMemory);
    } catch (const std::length_error&) {
        throw RunTimeError(error::OutOfMemory);
    }
}

void append_record_line(std::string& text, float beat, float duration) {
    append_file_form(text, beat);
    text += RecordSeparator;
    append_file_form(text, duration);
    text += LineEnd;
}

std::string record_line(float beat, float duration) {
    std::string line;
    append_record_line(line, beat, duration);
    return line;
}

std::size_t count_records_in(std::string_view bytes) {
    RecordReader reader(bytes);
    std::size_t count = 0;
    // The values are dropped, but read all the same, so that a number too large for a single
    // stops the count just as it stops the reading of the table.
    while (reader.record_ahead()) {
        reader.read();
        check_interruption_every(++count);
    }
    return count;
}

RecordTable read_records_from(std::string_view bytes) {
    try {
        RecordTable table;
        // Nearly every file holds a record a line: room for that many, so the table is made
        // once, without the copies and the slack of growing it.
        const auto lines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
        table.beats.reserve(lines + 2);
        table.durations.reserve(lines + 2);
        table.beats.push_back(0);
        table.durations.push_back(0);
        RecordReader reader(bytes);
        while (reader.record_ahead()) {
            const Record record = reader.read();
            table.beats.push_back(record.beat);
            table.durations.push_back(record.duration);
            check_interruption_every(table.beats.size());
        }
        return table;
    } catch (const std::bad_alloc&) {
        throw RunTimeError(error::OutOfMemory);
    } catch (const std::length_error&) {
        throw RunTimeError(error::OutOfMemory);
    }
}

Deletion write_without_record(std::string_view bytes, std::size_t number, const Record& shown,
                              const ContentSink& sink) {
    RecordReader reader(bytes);
    // Lines the program wrote itself are copied as they stand, a run of them at a time; only
    // the others are formatted anew.
    std::size_t copy_start = 0;
    std::size_t copy_end = 0;
    std::string formatted;
    bool found = false;
    const auto flush_copy = [&] {
        if (copy_end > copy_start) {
            sink(bytes.substr(copy_start, copy_end - copy_start));
        }
        copy_start = copy_end = 0;
    };
    for (std::size_t index = 1; reader.record_ahead(); ++index) {
        check_interruption_every(index);
        Record record;
        try {
            record = reader.read();
        } catch (const RunTimeError&) {
            if (index <= number) {
                return Deletion::RecordMoved;
            }
            // Not whole records: kept as they stand, so that no saved tone is lost.
            flush_copy();
            sink(reader.unread_data());
            return Deletion::Done;
        }
        if (index == number) {
            if (record != shown) {
                return Deletion::RecordMoved;
            }
            found = true;
            flush_copy();
            continue;
        }
        const std::size_t own = reader.own_line_length();
        if (own != 0 && copy_end == reader.record_start() && copy_end != 0) {
            copy_end += own;
        } else if (own != 0) {
            flush_copy();
            copy_start = reader.record_start();
            copy_end = copy_start + own;
        } else {
            flush_copy();
            formatted.clear();
            append_record_line(formatted, record.beat, record.duration);
            sink(formatted);
        }
    }
    if (!found) {
        return Deletion::RecordMoved; // the file now ends before it
    }
    flush_copy();
    return Deletion::Done;
}

} // namespace kiln::data
