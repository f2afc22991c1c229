#include "data/sound_file_format.h"

#include "data/number_forms.h"
#include "data/sound_file_scan.h"
#include "platform/run_time_error.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

namespace kiln::data {

namespace {

bool is_blank_space(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

// Reads records, a beat and a duration at a time, as the program's input statement does.
class RecordReader {
public:
    explicit RecordReader(std::string_view bytes)
        : bytes_(bytes), numbers_(bytes), end_of_data_(numbers_.end_of_data()) {
        blank_tail_start_ = end_of_data_;
        while (blank_tail_start_ > 0 && is_blank_space(bytes[blank_tail_start_ - 1])) {
            --blank_tail_start_;
        }
    }

    // Whether another record begins here. Blanks, tabs, CR and LF after the last record are
    // the end of the data too: editors like to leave an empty line there, and reading it as
    // a lone 0 would stop the browser with error 62. This is the reader's
    // !at_end_of_data() && !only_blank_space_left(), with the blank run at the end found
    // once: asking the reader before every record would scan a long run of empty lines
    // again for each of them.
    bool record_ahead() const { return position_ < blank_tail_start_; }

    // Reads one record, whatever lies ahead; error 62 when the data ends before it is whole.
    void read(float& beat, float& duration) {
        numbers_.skip_to(position_);
        beat = store_single(numbers_.read_item());
        duration = store_single(numbers_.read_item());
        position_ = numbers_.position();
    }

    // Steps over the plain records from here on (sound_file_scan.h), block by block; how many
    // there were. What follows them is for skip or read.
    std::size_t skip_plain_records() {
        const PlainRecordRun run = kiln::data::skip_plain_records(data(), position_);
        position_ = run.end;
        return run.records;
    }

    // Reads up to `most` plain records from here on into beats[0..] and durations[0..].
    std::size_t read_plain_records(std::size_t most, float* beats, float* durations) {
        const PlainRecordRun run = load_plain_records(data(), position_, most, beats, durations);
        position_ = run.end;
        return run.records;
    }

    // The bytes not read yet, up to the end of the data.
    std::string_view unread_data() const {
        return bytes_.substr(position_, end_of_data_ - position_);
    }

private:
    std::string_view data() const { return bytes_.substr(0, end_of_data_); }

    std::string_view bytes_;
    NumberReader numbers_;
    std::size_t position_ = 0;
    std::size_t end_of_data_;      // the first byte 26, or the end of the bytes
    std::size_t blank_tail_start_; // where the blank space before the end of the data begins
};

void append_record_line(std::string& text, float beat, float duration) {
    text += file_form(beat);
    text += ',';
    text += file_form(duration);
    text += "\r\n";
}

// Whether the first `count` records of `reader` are records 1 to `count` of `table`. Values are
// compared as the singles they are stored as, so a record written by hand as "440.0" still
// counts as the 440 the browser loaded.
bool leading_records_match(RecordReader& reader, const RecordTable& table, std::size_t count) {
    try {
        for (std::size_t index = 1; index <= count; ++index) {
            if (!reader.record_ahead()) {
                return false;
            }
            float beat = 0;
            float duration = 0;
            reader.read(beat, duration);
            if (beat != table.beats[index] || duration != table.durations[index]) {
                return false;
            }
        }
    } catch (const RunTimeError&) {
        return false;
    }
    return true;
}

void check_room(const RecordTable& table, std::size_t count) {
    if (count > table.count()) {
        throw RunTimeError(error::IllegalFunctionCall);
    }
}

} // namespace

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

std::string record_line(float beat, float duration) {
    std::string line;
    append_record_line(line, beat, duration);
    return line;
}

std::size_t count_records_in(std::string_view bytes) {
    RecordReader reader(bytes);
    std::size_t count = 0;
    while (reader.record_ahead()) {
        const std::size_t plain = reader.skip_plain_records();
        count += plain;
        if (plain == 0) {
            // The values are dropped, but read all the same, so that a number too large for a
            // single stops the count just as it would stop the load.
            float beat = 0;
            float duration = 0;
            reader.read(beat, duration);
            ++count;
        }
    }
    return count;
}

void load_records_from(std::string_view bytes, std::size_t count, RecordTable& table) {
    check_room(table, count);
    RecordReader reader(bytes);
    for (std::size_t index = 1; index <= count;) {
        const std::size_t plain = reader.read_plain_records(count - index + 1, &table.beats[index],
                                                            &table.durations[index]);
        index += plain;
        if (plain == 0) {
            reader.read(table.beats[index], table.durations[index]);
            ++index;
        }
    }
}

void write_rewritten_content(const RecordTable& table, std::size_t count, std::size_t skip,
                             std::string_view current_bytes, const ContentSink& sink) {
    check_room(table, count);
    // Large enough that the system calls cost little next to making the digits.
    constexpr std::size_t PieceBytes = 1 << 16;
    std::string piece;
    piece.reserve(PieceBytes);
    const auto add = [&](std::string_view bytes) {
        piece += bytes;
        if (piece.size() >= PieceBytes) {
            sink(piece);
            piece.clear();
        }
    };

    // A file the program wrote itself holds exactly the table's lines, and comparing bytes is
    // much cheaper than reading the numbers again; only when that fails are they read.
    std::size_t matching_bytes = 0;
    bool bytes_match = true;
    std::string line;
    for (std::size_t index = 1; index <= count; ++index) {
        line.clear();
        append_record_line(line, table.beats[index], table.durations[index]);
        if (bytes_match && current_bytes.substr(matching_bytes, line.size()) == line) {
            matching_bytes += line.size();
        } else {
            bytes_match = false;
        }
        if (index != skip) {
            add(line);
        }
    }
    // Reading a CR takes all the LFs after it along.
    while (bytes_match && matching_bytes < current_bytes.size() &&
           current_bytes[matching_bytes] == '\n') {
        ++matching_bytes;
    }

    RecordReader reader(bytes_match ? current_bytes.substr(matching_bytes) : current_bytes);
    if (bytes_match || leading_records_match(reader, table, count)) {
        // Records saved by another copy of the program since our table was loaded. They come
        // back in the program's own form; if what follows does not read as whole records, it
        // is kept as it stands rather than dropped, so that no saved tone is lost by a
        // deletion.
        const std::string_view appended = reader.unread_data();
        std::string appended_lines;
        try {
            while (reader.record_ahead()) {
                float beat = 0;
                float duration = 0;
                reader.read(beat, duration);
                append_record_line(appended_lines, beat, duration);
            }
        } catch (const RunTimeError&) {
            appended_lines.assign(appended);
        }
        add(appended_lines);
    }
    if (!piece.empty()) {
        sink(piece);
    }
}

std::string rewritten_content(const RecordTable& table, std::size_t count, std::size_t skip,
                              std::string_view current_bytes) {
    std::string content;
    write_rewritten_content(table, count, skip, current_bytes,
                            [&](std::string_view piece) { content += piece; });
    return content;
}

} // namespace kiln::data
