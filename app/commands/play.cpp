// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/commands/commands.h"
#include "app/screens.h"

namespace kiln::app {

// Sounds the selected tones in selection order, each beat rounded to a whole number. A record with
// duration 0 is skipped without a tone call; program_end follows once, even after an empty
// selection.
void play_tones(platform::Console& console, const ToneList& tones) {
    for (std::size_t position = 0; position < tones.size(); ++position) {
        const std::size_t record = tones.record_at(position);
        const float duration = tones.table.durations[record];
        if (duration != 0) {
            console.tone(round_to_whole(tones.table.beats[record]), duration);
        }
    }
    console.program_end();
}

} // namespace kiln::app
