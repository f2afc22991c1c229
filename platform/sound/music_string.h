// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/clock.h"

#include <string_view>
#include <vector>

namespace kiln::platform {

// One note of a note string: it sounds at `frequency_hz` for `sound` counts, then is silent
// for `silence` counts (the articulation gap that keeps repeated notes apart).
struct MusicNote {
    int frequency_hz = 0;
    Counts sound = 0;
    Counts silence = 0;
    bool operator==(const MusicNote&) const = default;
};

// Parses a note string: "L" n (1 to 64) sets the note length to 1/n of a whole note, "T" n
// (32 to 255) the tempo in quarter notes per minute, the letters A to G play a note of octave
// 4; letters count in either case and blanks are ignored. The defaults are length 4 and tempo
// 120. Timing is in 1/32 tick, with integer divisions: a whole note lasts 139825 div T, a note
// whole div n, of which the last length div 8 are silent. Anything else in the string, or a
// number out of range, is run-time error 5.
std::vector<MusicNote> parse_music_string(std::string_view notes);

} // namespace kiln::platform
