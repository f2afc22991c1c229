// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// A Standard MIDI File, bytes in, as the one voice a tone generator can play: records out.

#include "music/tune.h"

#include <optional>
#include <string_view>

namespace kiln::music {

// The channels, numbered from 1, and the most tracks a file's header can count.
inline constexpr int MidiChannels = 16;
inline constexpr int MostMidiTracks = 65535;
// The percussion channel of General MIDI, left out unless asked for: its notes are drums, not
// pitches.
inline constexpr int PercussionChannel = 10;

struct MidiSelection {
    std::optional<int> track;   // counted from 1, in the file's order; every track when none
    std::optional<int> channel; // 1 to 16; every channel but the percussion's when none
};

// The notes of the selected tracks and channels of a file of format 0 or 1, as records.
//
// Time follows every tempo change, in whichever track it is, or the SMPTE frame rate the
// division gives. The tracks play together, event by event in time, an earlier track first
// at the same time, as a synthesizer would hear them; channel state (the bend and its range)
// comes from every track.
//
// One voice: at each moment the highest sounding note sounds (of two as high, the one begun
// first), and a lower note still held sounds again when the higher ones end. A note struck
// again while it sounds ends there and begins anew. A gap between notes becomes a rest; the
// silence before the first note and after the last is dropped. A note held at the end of the
// file ends with the file's last event.
//
// Times are taken to the tone generator's grid, 1/32 of a clock tick: each note's start and
// end is the step nearest its exact time, so that the tune never drifts from the file's time,
// and a note whose start and end fall on one step (1.7 ms) leaves no record. The program's
// own MIDI export comes back with the lengths it was played with.
//
// The beat is the note's equal-tempered frequency (A4 = 440 Hz) under the channel's pitch
// bend when the note begins, with the bend range RPN 0 sets (2 semitones until then). A bend
// while a note sounds changes that note nothing: it applies to the notes that begin after it.
// A beat whose whole-hertz rounding is below the lowest tone moves up by octaves to the
// lowest octave that sounds, one that would be a rest or beyond moves down below the rest.
//
// Refuses format 2 and every file whose bytes do not read as the format says, naming the
// offset; reads nothing past the lengths the file itself gives.
TuneReading read_midi_file(std::string_view bytes, const MidiSelection& selection = {});

} // namespace kiln::music
