// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/commands/commands.h"

#include <vector>

namespace kiln::app {

// Both functions end in a single append call, so the tones typed on a command line and the records
// of an imported tune enter the data file the same way.
void save_records(const CommandOptions& options, std::span<const data::Record> records) {
    open_data_file(options)->append_records(records);
}

void add_tones(const CommandOptions& options) {
    std::vector<data::Record> records;
    for (const CommandLineTone& tone : options.additions) {
        records.push_back({tone.beat, tone.duration});
    }
    save_records(options, records);
}

} // namespace kiln::app
