// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// Tones as a Standard MIDI File, bytes out: format 0, one track on channel 1, each tone the
// nearest note with a pitch bend that puts it on the tone's frequency.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kiln::music {

// The bend range the file declares (RPN 0): the General MIDI default, so that a synthesizer
// that ignores the declaration still bends by as much. A bend step is then 200/8192 cent.
inline constexpr int BendRangeSemitones = 2;
inline constexpr int BendCentre = 8192;
// One MIDI tick is 1 ms: 500 ticks to the quarter note at 500000 µs to the quarter note.
inline constexpr int TicksPerQuarterNote = 500;
inline constexpr int MicrosecondsPerQuarterNote = 500000;
static_assert(MicrosecondsPerQuarterNote / TicksPerQuarterNote == 1000);

struct MidiPitch {
    int note = 0;          // 0 to 127, A4 = 69
    int bend = BendCentre; // 0 to 16383
    bool operator==(const MidiPitch&) const = default;
};

// The nearest note to `frequency_hz` and the bend to it, or nothing when that note is not
// one of MIDI's 128 (above G9 and 50 cents, about 12911 Hz).
std::optional<MidiPitch> midi_pitch(int frequency_hz);

// A tone sounding from `start_ms` to `end_ms` (later), the tones in order of time and not
// overlapping.
struct MidiTone {
    MidiPitch pitch;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
};

// The whole file: the header, then the tempo, a square-wave instrument (General MIDI's
// Lead 1), the bend range, for each tone its bend, note on and note off, and the bend centred
// again before the end of the track. Nothing when the track outgrows what its length can
// state (4 GiB); tones out of order or overlapping are std::invalid_argument.
std::optional<std::string> standard_midi_file(std::span<const MidiTone> tones);

} // namespace kiln::music
