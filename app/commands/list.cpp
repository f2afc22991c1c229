// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/commands/commands.h"
#include "app/commands/messages.h"
#include "data/number_forms.h"
#include "music/note_names.h"
#include "music/tune.h"

#include <bit>
#include <map>
#include <vector>

namespace kiln::app {

namespace {

// A duration's length in seconds, to the millisecond.
std::string seconds_text(float duration_ticks) {
    return decimal_text(static_cast<double>(duration_ticks) *
                            static_cast<double>(platform::CountsPerTick) /
                            static_cast<double>(platform::TimerHz),
                        3);
}

// The text of one column, made once for each value met: a file holds few distinct beats and
// durations, and a note or a length in seconds takes far longer to make than to copy. A value
// takes the slot that its bits pick, so memory stays the same whatever the file; a whole
// number below the slots' count, as nearly every beat and duration is, has a slot of its own.
class Column {
public:
    const std::string& of(float value, std::string (*make)(float)) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        const bool own = value >= 0 && value < static_cast<float>(Slots) &&
                         static_cast<float>(static_cast<std::uint32_t>(value)) == value;
        Slot& slot = slots_[own ? static_cast<std::uint32_t>(value) : bits * 0x9E37'79B1U >> 17];
        if (!slot.made || slot.bits != bits) {
            slot = {bits, true, make(value)};
        }
        return slot.text;
    }

private:
    static constexpr std::uint32_t Slots = 1 << 15; // every whole hertz the tone generator sounds
    struct Slot {
        std::uint32_t bits = 0;
        bool made = false;
        std::string text;
    };
    std::vector<Slot> slots_ = std::vector<Slot>(Slots);
};

// The lines go to the output whenever this much of them is made.
constexpr std::size_t OutputBytes = 64 << 10;

} // namespace

void list_records(const CommandOptions& options, const data::ContentSink& out) {
    Column beats;
    Column durations;
    Column notes;
    std::string lines;
    const auto flush = [&] {
        if (!lines.empty()) {
            out(lines);
            lines.clear();
        }
    };
    const auto list = [&](std::size_t number, const data::Record& record) {
        lines += std::to_string(number);
        lines += beats.of(record.beat, [](float beat) { return "\t" + data::file_form(beat); });
        lines += durations.of(record.duration, [](float duration) {
            return "\t" + data::file_form(duration) + "\t" + seconds_text(duration);
        });
        lines += notes.of(record.beat, [](float beat) {
            return "\t" +
                   (music::is_rest(beat) ? std::string(RestName) : music::nearest_note_name(beat)) +
                   "\n";
        });
        if (lines.size() >= OutputBytes) {
            flush();
        }
    };
    // The records --record picks wait for the end of the reading, when it is known that they
    // all exist; every other record is listed as soon as it is read.
    std::map<std::size_t, data::Record> picked;
    for (const RecordNumber& record : options.records) {
        picked.emplace(record.value, data::Record{});
    }
    std::size_t count = 0;
    const auto each = [&](const data::Record& record) {
        if (picked.empty()) {
            list(++count, record);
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
        flush();
        throw CommandFailure{1, describe_data_file_error(failure, data_file_name(options))};
    }
    for (const RecordNumber& record : options.records) {
        if (record.value > count) {
            throw CommandFailure{
                1, record_past_the_end(data_file_name(options), record.digits, count)};
        }
        list(record.value, picked[record.value]);
    }
    flush();
}

} // namespace kiln::app
