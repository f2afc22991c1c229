// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/commands/commands.h"

#include <vector>

namespace kiln::app {

void save_records(const CommandOptions& options, std::span<const data::Record> records) {
    const auto data_file = open_data_file(options);
    for (const data::Record& record : records) {
        data_file->append_record(record.beat, record.duration);
    }
}

void add_tones(const CommandOptions& options) {
    std::vector<data::Record> records;
    for (const CommandLineTone& tone : options.additions) {
        records.push_back({tone.beat, tone.duration});
    }
    save_records(options, records);
}

} // namespace kiln::app
