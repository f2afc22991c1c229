// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "data/sound_records.h"

#include "core/interruption.h"
#include "core/run_time_error.h"
#include "data/large_pages.h"
#include "data/number_forms.h"
#include "data/record_text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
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
    std::size_t end = 0;   // where its digits end
    bool own_form = false; // written as the file form writes it: no leading zero, exact
};

// Eight bytes of the data as one word, the first of them in its lowest byte, whatever the
// processor's byte order, so that the digit arithmetic below is the same everywhere.
std::uint64_t eight_bytes_at(const char* bytes) {
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, bytes, sizeof word);
    } else {
        for (int index = 7; index >= 0; --index) {
            word = word << 8 | static_cast<unsigned char>(bytes[index]);
        }
    }
    return word;
}

constexpr std::uint64_t EachByte(std::uint8_t value) {
    return 0x0101010101010101U * value;
}

// How many of the word's bytes, from its first, are digits: a byte is not one when it is
// below '0' (the subtraction sets its top bit), above '9' (the addition does) or past 0x7F.
// A borrow or a carry only moves towards later bytes, so the first non-digit is found exactly.
std::size_t leading_digits(std::uint64_t word) {
    const std::uint64_t not_digit =
        (word | (word + EachByte(0x7F - '9')) | (word - EachByte('0'))) & EachByte(0x80);
    return not_digit == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(not_digit)) / 8;
}

// Where the first byte of the word that is `byte` is, 8 when none is: the top bit of each
// byte of `other` is set where that byte differs, without carries between bytes.
std::size_t first_byte_equal_to(std::uint64_t word, char byte) {
    const std::uint64_t difference = word ^ EachByte(static_cast<std::uint8_t>(byte));
    const std::uint64_t other = ((difference & EachByte(0x7F)) + EachByte(0x7F)) | difference;
    return static_cast<std::size_t>(std::countr_zero(~other & EachByte(0x80))) / 8;
}

// The value of the word's first `count` (1 to 8) bytes, all digits: moved to the top of the
// word behind leading zeros, then combined pairwise into 2, 4 and 8 digits.
std::uint32_t value_of_digits(std::uint64_t word, std::size_t count) {
    std::uint64_t digits = (word - EachByte('0')) << (8 * (8 - count));
    digits = (digits * (10 << 8 | 1)) >> 8 & 0x00FF00FF00FF00FFU;
    digits = (digits * (100 << 16 | 1)) >> 16 & 0x0000FFFF0000FFFFU;
    return static_cast<std::uint32_t>((digits * (10000ULL << 32 | 1)) >> 32);
}

// 1 to PlainDigits digits at `position`, ending at the end of `data` or at any other byte.
bool read_plain_number(std::string_view data, std::size_t position, PlainNumber& number) {
    std::size_t at = position;
    std::uint32_t value = 0;
    std::size_t count = 0;
    if (data.size() - position >= 8 &&
        (count = leading_digits(eight_bytes_at(data.data() + position))) < 8) {
        // The usual case, in a few steps without a branch a digit.
        if (count == 0) {
            return false;
        }
        at += count;
        value = value_of_digits(eight_bytes_at(data.data() + position), count);
    } else {
        const std::size_t limit = std::min(data.size(), position + PlainDigits);
        for (; at < limit && is_digit(data[at]); ++at) {
            value = value * 10 + static_cast<std::uint32_t>(data[at] - '0');
        }
        if (at == position || (at < data.size() && is_digit(data[at]))) {
            return false;
        }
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

// How many line feeds `bytes` hold, eight bytes at a time: a plain count of them took a
// fifth of the time of opening the browser.
std::size_t count_line_feeds(std::string_view bytes) {
    std::size_t count = 0;
    std::size_t at = 0;
    while (bytes.size() - at >= 8) {
        // Each byte of `found` counts the line feeds in its place, up to 255 words at a time.
        std::uint64_t found = 0;
        for (int word = 0; word < 255 && bytes.size() - at >= 8; ++word, at += 8) {
            const std::uint64_t other = eight_bytes_at(bytes.data() + at) ^ EachByte('\n');
            // The top bit of each byte of `nonzero` is set where `other` is not 0.
            const std::uint64_t nonzero = ((other & EachByte(0x7F)) + EachByte(0x7F)) | other;
            found += (~nonzero & EachByte(0x80)) >> 7;
        }
        count += static_cast<std::size_t>((found * EachByte(1)) >> 56);
    }
    return count + static_cast<std::size_t>(std::count(
                       bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), '\n'));
}

std::size_t line_at(std::string_view data, std::size_t position) {
    return 1 + static_cast<std::size_t>(std::count(
                   data.begin(), data.begin() + static_cast<std::ptrdiff_t>(position), '\n'));
}

} // namespace

RecordReader::RecordReader(std::string_view bytes)
    : numbers_(bytes), data_(bytes.substr(0, numbers_.end_of_data())),
      blank_tail_start_(blank_tail_start(data_)) {}

// Digits, a comma, digits and a line end (or the end of the data): both items end at bytes
// the item reading ends them at, and their values need no scaling, so this gives exactly what
// reading two items gives, and stops where they stop.
bool RecordReader::read_plain(Record& record) {
    PlainNumber beat;
    PlainNumber duration;
    if (!read_plain_number(data_, position_, beat) || beat.end == data_.size() ||
        data_[beat.end] != RecordSeparator || !read_plain_number(data_, beat.end + 1, duration)) {
        return false;
    }
    const std::size_t end = duration.end;
    if (end < data_.size() && data_[end] != '\r' && data_[end] != '\n') {
        return false;
    }
    record.beat = static_cast<float>(beat.value);
    record.duration = static_cast<float>(duration.value);
    // The line end the program writes, not followed by an empty line, is the whole separator.
    const bool own_line_end = data_.substr(end, LineEnd.size()) == LineEnd;
    position_ = own_line_end && data_.substr(end + LineEnd.size(), 1) != "\n"
                    ? end + LineEnd.size()
                    : skip_separator(data_, end);
    own_line_length_ = beat.own_form && duration.own_form && own_line_end
                           ? end + LineEnd.size() - record_start_
                           : 0;
    return true;
}

namespace {

// A line as the program writes it: whole numbers of up to 7 digits without leading zeros, the
// separator, CR LF. Such a line is at most 17 bytes long, so its first 16 show where it ends.
struct OwnLine {
    std::uint64_t beat = 0; // the words that begin with each number's digits
    std::uint64_t duration = 0;
    std::size_t beat_digits = 0;
    std::size_t duration_digits = 0;
    std::size_t length = 0;
};
static_assert(9'999'999 <= LargestExactWhole, "7 digits are a single's own form");

// How many bytes from a line's start own_line_at() looks at.
constexpr std::ptrdiff_t OwnLineLookedAt = 24;

// Whether the line at `line` is one of the program's own, not followed by an empty line
// (which would be part of the separator: the full reading takes care of that). Where the
// next line begins is found from the line feed alone, so that the reading of one line's
// numbers does not hold up the finding of the next.
// Inlined: called once a line, it is most of the reading's time.
[[gnu::always_inline]] inline bool own_line_at(const char* line, OwnLine& own) {
    own.beat = eight_bytes_at(line);
    // Both words are looked at, whichever holds the line feed: lines of 7 to 9 bytes, as
    // most are, end in either, and guessing which would cost more than looking.
    const std::size_t feed_in_first = first_byte_equal_to(own.beat, '\n');
    const std::size_t feed_in_second = 8 + first_byte_equal_to(eight_bytes_at(line + 8), '\n');
    const std::size_t feed = feed_in_first < 8 ? feed_in_first : feed_in_second;
    own.beat_digits = leading_digits(own.beat);
    const char* const duration = line + own.beat_digits + 1;
    own.duration = eight_bytes_at(duration);
    own.duration_digits = leading_digits(own.duration);
    own.length = feed + 1;
    // A word of 8 digits may begin a longer number: those are left to the full reading.
    const auto up_to_7 = [](std::size_t digits) { return digits - 1 < 7; };
    return feed < 16 && up_to_7(own.beat_digits) && up_to_7(own.duration_digits) &&
           line[own.beat_digits] == RecordSeparator &&
           own.beat_digits + own.duration_digits + LineEnd.size() == feed &&
           line[feed - 1] == LineEnd[0] && line[feed + 1] != '\n' &&
           (line[0] != '0' || own.beat_digits == 1) &&
           (duration[0] != '0' || own.duration_digits == 1);
}

} // namespace

std::size_t RecordReader::read_own_lines(float* beats, float* durations, std::size_t room) {
    const char* line = data_.data() + position_;
    const char* const end = data_.data() + data_.size();
    std::size_t lines = 0;
    for (OwnLine own; lines < room && end - line >= OwnLineLookedAt && own_line_at(line, own);
         ++lines) {
        beats[lines] = static_cast<float>(value_of_digits(own.beat, own.beat_digits));
        durations[lines] = static_cast<float>(value_of_digits(own.duration, own.duration_digits));
        line += own.length;
        check_interruption_every(lines + 1);
    }
    position_ = static_cast<std::size_t>(line - data_.data());
    return lines;
}

std::size_t RecordReader::skip_own_lines(std::size_t room) {
    const char* line = data_.data() + position_;
    const char* const end = data_.data() + data_.size();
    std::size_t lines = 0;
    for (OwnLine own; lines < room && end - line >= OwnLineLookedAt && own_line_at(line, own);
         ++lines) {
        line += own.length;
        check_interruption_every(lines + 1);
    }
    position_ = static_cast<std::size_t>(line - data_.data());
    return lines;
}

Record RecordReader::read() {
    record_start_ = position_;
    Record record;
    if (read_plain(record)) {
        return record;
    }
    own_line_length_ = 0;
    numbers_.skip_to(position_);
    try {
        record.beat = store_single(numbers_.read_item());
        record.duration = store_single(numbers_.read_item());
    } catch (const RunTimeError& failure) {
        throw RunTimeError(failure.number(), failure.site(),
                           FileContext{{}, 0, line_at(data_, record_start_)});
    }
    position_ = numbers_.position();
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
        throw RunTimeError(error::OutOfMemory, FailSite::RecordTableMemory);
    } catch (const std::length_error&) {
        throw RunTimeError(error::OutOfMemory, FailSite::RecordTableMemory);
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

RecordTable read_records_from(std::string_view bytes) {
    try {
        RecordTable table;
        // Nearly every file holds a record a line: room for that many, so the table is made
        // once, without the copies and the slack of growing it, and cut to what was read.
        const std::size_t room = count_line_feeds(bytes) + 2;
        for (std::vector<float>* column : {&table.beats, &table.durations}) {
            column->reserve(room);
            prefer_large_pages(column->data(), room * sizeof(float));
            column->resize(room);
        }
        std::size_t count = 0; // entry 0 is never used
        RecordReader reader(bytes);
        while (reader.record_ahead()) {
            count += reader.read_own_lines(table.beats.data() + count + 1,
                                           table.durations.data() + count + 1,
                                           table.beats.size() - count - 1);
            if (!reader.record_ahead()) {
                break;
            }
            const Record record = reader.read();
            ++count;
            if (count + 1 >= table.beats.size()) { // more records than lines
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
    } catch (const std::bad_alloc&) {
        throw RunTimeError(error::OutOfMemory, FailSite::RecordTableMemory);
    } catch (const std::length_error&) {
        throw RunTimeError(error::OutOfMemory, FailSite::RecordTableMemory);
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
    const auto keep_as_it_stands = [&](std::size_t start, std::size_t end) {
        if (copy_end != start || copy_end == 0) {
            flush_copy();
            copy_start = start;
        }
        copy_end = end;
    };
    for (std::size_t index = 1; reader.record_ahead(); ++index) {
        check_interruption_every(index);
        if (index != number) {
            // The program's own lines up to the deleted one, or after it, need not be read.
            const std::size_t start = reader.position();
            const std::size_t skipped = reader.skip_own_lines(
                index < number ? number - index : std::numeric_limits<std::size_t>::max());
            if (skipped != 0) {
                keep_as_it_stands(start, reader.position());
                index += skipped - 1;
                continue;
            }
        }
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
        if (const std::size_t own = reader.own_line_length(); own != 0) {
            keep_as_it_stands(reader.record_start(), reader.record_start() + own);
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
