// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// Tunes brought in from other programs' files: what a reader makes of them (records, and a
// summary of what it changed to make them), how it refuses a file it cannot read, and the
// rest, the record that sounds as silence.

#include "data/sound_records.h"

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace kiln::music {

// The tone generator's lowest and highest beats, in whole hertz. The highest is far above
// hearing and plays as silence at every usual sample rate: it is the rest, which every older
// reader of the data file can play.
inline constexpr int LowestToneHz = 37;
inline constexpr int RestBeatHz = 32767;

// Whether a record is a rest: its beat's whole-hertz rounding (ties to even, as the tone
// generator takes a beat) is the rest beat.
bool is_rest(float beat);

struct TuneSummary {
    std::size_t tones = 0;          // records that sound a note
    std::size_t rests = 0;          // records that are rests
    std::size_t chords_reduced = 0; // stretches where two or more notes sounded at once
    std::size_t moved_up = 0;       // notes below the lowest beat, moved up by octaves
    std::size_t moved_down = 0;     // notes at or above the rest beat, moved down by octaves
    std::size_t tracks = 0;         // a MIDI file's tracks, whether read or not
    bool operator==(const TuneSummary&) const = default;
};

struct Tune {
    std::vector<data::Record> records;
    TuneSummary summary;
};

// Why a file is not read, and where: the offset of the byte at fault (for a text, its column
// less one).
struct TuneError {
    std::size_t offset = 0;
    std::string reason;
    bool operator==(const TuneError&) const = default;
};

using TuneReading = std::variant<Tune, TuneError>;

// A byte as a reason names it: "0x9F".
std::string hex_byte(unsigned char byte);

} // namespace kiln::music
