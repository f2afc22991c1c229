// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/commands/commands.h"
#include "app/commands/messages.h"
#include "data/number_forms.h"
#include "music/note_names.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <map>
#include <utility>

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

// The texts a beat gives ("\t440" and "\tA4+0\n", its file form and its note) or a duration
// ("\t18\t0.989", its file form and its seconds), made once for each value met: a file holds
// few distinct beats and durations, and a note or a length in seconds takes far longer to make
// than to copy. A value takes the slot of another that its bits put there, so the memory stays
// the same whatever the file; a whole number below the slots' count, as nearly every beat and
// duration is, has a slot of its own.
class Columns {
public:
    using Texts = std::array<std::string, 2>;
    explicit Columns(int slot_bits) : slots_(std::size_t{1} << slot_bits), shift_(32 - slot_bits) {}

    const Texts& of(float value, Texts (*make)(float)) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        const bool own = value >= 0 && value < static_cast<float>(slots_.size()) &&
                         static_cast<float>(static_cast<std::uint32_t>(value)) == value;
        Slot& slot =
            slots_[own ? static_cast<std::uint32_t>(value) : (bits * 0x9E37'79B1U) >> shift_];
        if (!slot.made || slot.bits != bits) {
            slot = {bits, true, make(value)};
        }
        return slot.texts;
    }

private:
    struct Slot {
        std::uint32_t bits = 0;
        bool made = false;
        Texts texts;
    };
    std::vector<Slot> slots_;
    int shift_;
};

// The lines, made into one buffer that goes to the output whenever it holds this much.
constexpr std::size_t OutputBytes = 64 << 10;
constexpr std::size_t LongestLine = 256;

class Listing {
public:
    explicit Listing(const data::ContentSink& out) : out_(out) {}

    void add(std::size_t number, const data::Record& record) {
        const auto& beat = beats_.of(record.beat, [](float beat) {
            return Columns::Texts{"\t" + data::file_form(beat),
                                  "\t" + music::nearest_note_name(beat) + "\n"};
        });
        const auto& duration = durations_.of(record.duration, [](float duration) {
            return Columns::Texts{"\t" + data::file_form(duration) + "\t" + seconds_text(duration)};
        });
        char* out = std::to_chars(lines_.data() + used_, lines_.data() + lines_.size(), number).ptr;
        for (const std::string* text : {&beat[0], &duration[0], &beat[1]}) {
            out = std::copy(text->begin(), text->end(), out);
        }
        used_ = static_cast<std::size_t>(out - lines_.data());
        if (used_ >= OutputBytes) {
            flush();
        }
    }
    void flush() {
        if (used_ != 0) {
            out_(std::string_view(lines_.data(), std::exchange(used_, 0)));
        }
    }

private:
    const data::ContentSink& out_;
    std::string lines_ = std::string(OutputBytes + LongestLine, '\0');
    std::size_t used_ = 0;
    Columns beats_{15}; // every whole hertz the tone generator sounds has a slot of its own
    Columns durations_{12};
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
