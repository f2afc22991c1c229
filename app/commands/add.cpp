// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/commands/commands.h"

namespace kiln::app {

void add_tones(const CommandOptions& options) {
    // The editor's "2": the same save, one record at a time, each with its own lock.
    const files::SoundFile data_file = open_data_file(options);
    for (const CommandLineTone& tone : options.additions) {
        data_file.append_record(tone.beat, tone.duration);
    }
}

} // namespace kiln::app
