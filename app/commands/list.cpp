// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/commands/commands.h"
#include "app/commands/messages.h"
#include "data/number_forms.h"
#include "music/note_names.h"

#include <array>
#include <bit>
#include <charconv>
#include <map>

namespace kiln::app {

namespace {

// A duration's length in seconds, to the millisecond: the same digits in every locale.
std::string seconds_text(float duration_ticks) {
    const double seconds = static_cast<double>(duration_ticks) *
                           static_cast<double>(platform::CountsPerTick) /
                           static_cast<double>(platform::TimerHz);
    char text[400]; // room for the largest single's digits
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 3);
    return error == std::errc() ? std::string(text, end) : std::string("-");
}

// The two columns a beat gives (its file form and its note) or a duration (its file form and
// its seconds), made once for each value met: a file holds few distinct beats and durations,
// and a note or a length in seconds takes far longer to make than to copy. A value takes the
// slot of another that its bits put there, so the memory stays the same whatever the file.
class Columns {
public:
    using Texts = std::array<std::string, 2>;
    const Texts& of(float value, Texts (*make)(float)) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        Slot& slot = slots_[(bits * 0x9E37'79B1U) >> (32 - SlotBits)];
        if (!slot.made || slot.bits != bits) {
            slot = {bits, true, make(value)};
        }
        return slot.texts;
    }

private:
    static constexpr int SlotBits = 12;
    struct Slot {
        std::uint32_t bits = 0;
        bool made = false;
        Texts texts;
    };
    std::vector<Slot> slots_ = std::vector<Slot>(std::size_t{1} << SlotBits);
};

// The lines, made into one buffer that goes to the output whenever it holds this much.
constexpr std::size_t OutputBytes = 64 << 10;

class Listing {
public:
    explicit Listing(const data::ContentSink& out) : out_(out) { lines_.reserve(2 * OutputBytes); }

    void add(std::size_t number, const data::Record& record) {
        const auto& beat = beats_.of(record.beat, [](float beat) {
            return Columns::Texts{data::file_form(beat), music::nearest_note_name(beat)};
        });
        const auto& duration = durations_.of(record.duration, [](float duration) {
            return Columns::Texts{data::file_form(duration), seconds_text(duration)};
        });
        char digits[24];
        lines_.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
        for (const std::string* column : {&beat[0], &duration[0], &duration[1], &beat[1]}) {
            lines_ += '\t';
            lines_ += *column;
        }
        lines_ += '\n';
        if (lines_.size() >= OutputBytes) {
            flush();
        }
    }
    void flush() {
        if (!lines_.empty()) {
            out_(lines_);
            lines_.clear();
        }
    }

private:
    const data::ContentSink& out_;
    std::string lines_;
    Columns beats_;
    Columns durations_;
};

} // namespace

void list_records(const CommandOptions& options, const data::ContentSink& out) {
    Listing listing(out);
    // The records --record picks wait for the end of the reading, when it is known that they
    // all exist; every other record is listed as soon as it is read.
    std::map<std::size_t, data::Record> picked;
    for (const RecordNumber& record : options.records) {
        picked.emplace(record.value, data::Record{});
    }
    std::size_t count = 0;
    const auto each = [&](const data::Record& record) {
        if (picked.empty()) {
            listing.add(++count, record);
        } else if (const auto pick = picked.find(++count); pick != picked.end()) {
            pick->second = record;
        }
    };
    try {
        data::RecordStream stream;
        open_data_file(options)->read_data(
            [&](std::string_view piece) { stream.read(piece, each); });
        stream.finish(each);
    } catch (const RunTimeError& failure) {
        listing.flush();
        throw CommandFailure{1, describe_data_file_error(failure, data_file_name(options))};
    }
    for (const RecordNumber& record : options.records) {
        if (record.value > count) {
            throw CommandFailure{
                1, record_past_the_end(data_file_name(options), record.digits, count)};
        }
        listing.add(record.value, picked[record.value]);
    }
    listing.flush();
}

} // namespace kiln::app
