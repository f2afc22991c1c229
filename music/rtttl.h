// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// RTTTL, the ringtone text that buzzers on small boards and radios take, read as records and
// written from them:
//
//     name:d=4,o=6,b=63:8e6,8p,16c#.7,2g,a4.
//
// The name, then the defaults (a note's duration d as a fraction of a whole note, its octave
// o, the tempo b in quarter notes a minute; 4, 6 and 63 when not given), then the notes, each
// an optional duration, a letter c d e f g a b, or p for a pause, an optional #, an optional
// octave, and a dot that makes it half as long again, before the octave or after it.
// Octaves are numbered as scientific pitch: a4 is 440 Hz.

#include "data/sound_records.h"
#include "music/tune.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kiln::music {

// The tempos RTTTL players take, in quarter notes a minute.
inline constexpr int LowestRtttlTempo = 1;
inline constexpr int HighestRtttlTempo = 900;

// The records of an RTTTL text: a tone for each note, a rest for each pause, each as long as
// the text makes it. Durations 1, 2, 4, 8, 16 and 32, octaves 4 to 7 and the 3 and 8 that
// common players take too; letters in either case; blanks (spaces, tabs, line ends) anywhere
// after the name. An error names the byte at fault: its column less one.
TuneReading read_rtttl(std::string_view text);

struct RtttlExport {
    std::string text; // one line, with its line end
    int tempo_bpm = 0;
    double largest_pitch_error_cents = 0; // between a beat and its note, before octave moves
    double largest_timing_error_ms = 0;   // between a record's duration and its note's
    std::size_t moved = 0;                // notes moved by octaves into 4 to 7
};

// Every record that lasts (a duration above 0) as an RTTTL note: a rest as a pause, any other
// beat (above 0, as every beat the tone generator plays) as its nearest note, moved by
// octaves into octaves 4 to 7, which every player takes. Each note is the nearest of the
// twelve lengths (six durations, dotted or not) at `tempo_bpm`, from LowestRtttlTempo to
// HighestRtttlTempo, or when none is given at the tempo in that range at which the lengths
// fit the records best (the least total difference; of equally good ones the slowest). The
// defaults are the most common duration and octave. A `name` is written as given, but that a
// colon, which would end it, becomes "_". Records that do not last give no note: a text of
// none has no notes, which RTTTL does not allow.
RtttlExport write_rtttl(std::span<const data::Record> records, std::string_view name,
                        std::optional<int> tempo_bpm = std::nullopt);

} // namespace kiln::music
