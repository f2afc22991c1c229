// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/commands/commands.h"
#include "data/number_forms.h"
#include "music/note_names.h"

#include <charconv>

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

} // namespace

std::string list_records(const CommandOptions& options) {
    const ToneList records = select_records(options);
    std::string listing;
    for (std::size_t position = 0; position < records.size(); ++position) {
        const std::size_t number = records.record_at(position);
        const data::Record record = records.table.record(number);
        listing += std::to_string(number);
        listing += '\t';
        listing += data::file_form(record.beat);
        listing += '\t';
        listing += data::file_form(record.duration);
        listing += '\t';
        listing += seconds_text(record.duration);
        listing += '\t';
        listing += music::nearest_note_name(record.beat);
        listing += '\n';
    }
    return listing;
}

} // namespace kiln::app
