#include "data/sound_file_format.h"

#include "data/number_forms.h"
#include "data/side_by_side.h"
#include "data/sound_file_scan.h"
#include "core/run_time_error.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kiln::data {

namespace {

bool is_digit(char byte) {
    return static_cast<unsigned char>(byte - '0') < 10;
}

constexpr char EndOfDataByte = 26;

bool is_blank_space(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

struct Piece {
    std::size_t start;
    PlainRecordRun run;
};

// What a reading finds side by side before it starts: where the data ends, and the plain run
// from the start of each of a number of pieces of the bytes up to the start of the next.
struct PlannedReading {
    std::size_t end_of_data = 0;
    std::vector<Piece> pieces; // in order of their starts
    ScanInstructions instructions = ScanInstructions::Baseline;
};

std::optional<std::size_t> line_start_between(std::string_view bytes, std::size_t from,
                                              std::size_t before) {
    for (std::size_t at = from; at < before && at < bytes.size(); ++at) {
        if (bytes[at - 1] == '\n' && is_digit(bytes[at])) {
            return at;
        }
    }
    return std::nullopt;
}

// A run depends on nothing before its start, so one found beforehand is the one the reading
// finds on coming there; pieces begin at line starts (an LF before, a digit at), because that
// is where the reading, going record by record, does come. Runs are looked for in the bytes
// past the end of the data too: the byte 26 that ends it is no part of a plain record, so they
// stop there as they would at the end.
PlannedReading plan_reading(std::string_view bytes, const ReadingPlan& plan) {
    PlannedReading planned;
    planned.instructions = plan.instructions;
    const std::size_t pieces = std::max<std::size_t>(plan.pieces, 1);
    try {
        planned.pieces.reserve(pieces);
    } catch (const std::bad_alloc&) {
        // The runs are then found as the reading comes to them.
        planned.end_of_data = std::min(bytes.find(EndOfDataByte), bytes.size());
        return planned;
    }
    planned.pieces.push_back(Piece{0, {}});
    for (std::size_t piece = 1; piece < pieces; ++piece) {
        const std::size_t from =
            std::max(bytes.size() / pieces * piece, planned.pieces.back().start + 1);
        const std::size_t before = bytes.size() / pieces * (piece + 1);
        if (const std::optional<std::size_t> start = line_start_between(bytes, from, before)) {
            planned.pieces.push_back(Piece{*start, {}});
        }
    }
    const auto limit = [&](std::size_t piece) {
        return piece + 1 < planned.pieces.size() ? planned.pieces[piece + 1].start : bytes.size();
    };
    side_by_side(planned.pieces.size(), plan.threads, [&](std::size_t piece) {
        Piece& part = planned.pieces[piece];
        part.run = skip_plain_records(bytes, part.start, limit(piece), plan.instructions);
    });
    // A plain run holds no byte 26, so the first one is in what the runs leave: in a file of
    // plain records, hardly anything.
    planned.end_of_data = bytes.size();
    for (std::size_t piece = 0; piece < planned.pieces.size(); ++piece) {
        const std::size_t from = planned.pieces[piece].run.end;
        const std::size_t found = bytes.substr(0, limit(piece)).find(EndOfDataByte, from);
        if (found != std::string_view::npos) {
            planned.end_of_data = found;
            break;
        }
    }
    return planned;
}

// Reads records, a beat and a duration at a time, as the program's input statement does.
class RecordReader {
public:
    explicit RecordReader(std::string_view bytes)
        : RecordReader(bytes, PlannedReading{std::min(bytes.find(EndOfDataByte), bytes.size()),
                                             {},
                                             ScanInstructions::Baseline}) {}

    // For counting and loading: the reading is planned first, shared out as `plan` says, and
    // skip_plain_records takes up the runs found then.
    RecordReader(std::string_view bytes, const ReadingPlan& plan)
        : RecordReader(bytes, plan_reading(bytes, plan)) {}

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

    // Steps over the plain run found beforehand for a piece that begins here, if one does.
    std::optional<PlainRecordRun> skip_planned_run() {
        while (next_piece_ < pieces_.size() && pieces_[next_piece_].start < position_) {
            ++next_piece_;
        }
        if (next_piece_ == pieces_.size() || pieces_[next_piece_].start != position_) {
            return std::nullopt;
        }
        const PlainRecordRun run = pieces_[next_piece_++].run;
        position_ = run.end;
        return run;
    }

    // Steps over the plain records from here on (sound_file_scan.h); what follows them is for
    // read. A run found beforehand is taken as it stands; another stops at the next piece.
    PlainRecordRun skip_plain_records() {
        if (const std::optional<PlainRecordRun> planned = skip_planned_run()) {
            return *planned;
        }
        const std::size_t limit =
            next_piece_ < pieces_.size() ? pieces_[next_piece_].start : end_of_data_;
        const PlainRecordRun run =
            kiln::data::skip_plain_records(data(), position_, limit, instructions_);
        position_ = run.end;
        return run;
    }

    std::size_t planned_pieces() const { return pieces_.size(); }
    std::size_t position() const { return position_; }
    std::string_view data() const { return bytes_.substr(0, end_of_data_); }

    // The bytes not read yet, up to the end of the data.
    std::string_view unread_data() const {
        return bytes_.substr(position_, end_of_data_ - position_);
    }

private:
    RecordReader(std::string_view bytes, PlannedReading planned)
        : bytes_(bytes), numbers_(bytes, planned.end_of_data), end_of_data_(planned.end_of_data),
          blank_tail_start_(end_of_data_), instructions_(planned.instructions),
          pieces_(std::move(planned.pieces)) {
        while (blank_tail_start_ > 0 && is_blank_space(bytes[blank_tail_start_ - 1])) {
            --blank_tail_start_;
        }
    }

    std::string_view bytes_;
    NumberReader numbers_;
    std::size_t position_ = 0;
    std::size_t end_of_data_;      // the first byte 26, or the end of the bytes
    std::size_t blank_tail_start_; // where the blank space before the end of the data begins
    ScanInstructions instructions_;
    std::vector<Piece> pieces_;  // in order of their starts
    std::size_t next_piece_ = 0; // the first piece the reading has not passed yet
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
    return count_records_in(bytes, ReadingPlan::for_bytes(bytes.size()));
}

std::size_t count_records_in(std::string_view bytes, const ReadingPlan& plan) {
    RecordReader reader(bytes, plan);
    std::size_t count = 0;
    while (reader.record_ahead()) {
        const std::size_t plain = reader.skip_plain_records().records;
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
    load_records_from(bytes, count, table, ReadingPlan::for_bytes(bytes.size()));
}

void load_records_from(std::string_view bytes, std::size_t count, RecordTable& table,
                       const ReadingPlan& plan) {
    check_room(table, count);
    RecordReader reader(bytes, plan);
    // The runs of the pieces are converted at the end, side by side; the runs between them,
    // after a record that is not plain, at once.
    struct Conversion {
        std::size_t start;
        std::size_t records;
        std::size_t index;
    };
    std::vector<Conversion> conversions;
    bool side_by_side_conversions = true;
    try {
        conversions.reserve(reader.planned_pieces()); // room for every piece's run
    } catch (const std::bad_alloc&) {
        side_by_side_conversions = false;
    }
    for (std::size_t index = 1; index <= count;) {
        const std::size_t start = reader.position();
        const std::optional<PlainRecordRun> planned = reader.skip_planned_run();
        const PlainRecordRun run = planned ? *planned : reader.skip_plain_records();
        const std::size_t plain = std::min(run.records, count - index + 1);
        if (plain > 0 && planned && side_by_side_conversions) {
            conversions.push_back({start, plain, index});
        } else if (plain > 0) {
            convert_plain_records(reader.data(), start, plain, &table.beats[index],
                                  &table.durations[index], plan.instructions);
        } else {
            reader.read(table.beats[index], table.durations[index]);
            ++index;
        }
        index += plain;
    }
    side_by_side(conversions.size(), plan.threads, [&](std::size_t piece) {
        const Conversion& conversion = conversions[piece];
        convert_plain_records(reader.data(), conversion.start, conversion.records,
                              &table.beats[conversion.index], &table.durations[conversion.index],
                              plan.instructions);
    });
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
