// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "music/midi_file.h"

#include "music/note_names.h"

#include <cmath>
#include <stdexcept>

namespace kiln::music {

namespace {

// The longest delta time a variable-length quantity holds (four bytes of seven bits).
constexpr std::int64_t LongestDelta = 0x0FFFFFFF;
// The most bytes a track's 32-bit length states.
constexpr std::uint64_t LongestTrackBytes = 0xFFFFFFFF;
constexpr int NoteVelocity = 64;
constexpr int SquareLeadProgram = 80; // General MIDI's "Lead 1 (square)", counted from 0

void put_big_endian(std::string& out, std::uint32_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

void put_delta(std::string& out, std::int64_t delta) {
    if (delta < 0 || delta > LongestDelta) {
        throw std::invalid_argument("a MIDI delta time outside 0 to 2^28 - 1");
    }
    char groups[4];
    int count = 0;
    do {
        groups[count++] = static_cast<char>(delta & 0x7F);
        delta >>= 7;
    } while (delta != 0);
    while (count > 1) {
        out.push_back(static_cast<char>(groups[--count] | 0x80));
    }
    out.push_back(groups[0]);
}

void put_bend(std::string& track, std::int64_t delta, int bend) {
    put_delta(track, delta);
    track.push_back(static_cast<char>(0xE0));
    track.push_back(static_cast<char>(bend & 0x7F));
    track.push_back(static_cast<char>(bend >> 7));
}

void put_controller(std::string& track, int controller, int value) {
    put_delta(track, 0);
    track.push_back(static_cast<char>(0xB0));
    track.push_back(static_cast<char>(controller));
    track.push_back(static_cast<char>(value));
}

} // namespace

std::optional<MidiPitch> midi_pitch(int frequency_hz) {
    if (frequency_hz <= 0) {
        return std::nullopt;
    }
    // log2 of a whole frequency: every one the tone generator plays lies far enough from a
    // rounding boundary of the note and of the bend that its last place never matters (the
    // tests check each), so every machine writes the same bytes.
    const double cents = 1200.0 * std::log2(frequency_hz / ConcertPitchHz);
    const auto from_a4 = static_cast<int>(std::lround(cents / 100.0));
    const int note = ConcertPitchNote + from_a4;
    if (note < 0 || note > 127) {
        return std::nullopt;
    }
    const double offset_cents = cents - 100.0 * from_a4; // exact: the product is whole
    const auto steps =
        static_cast<int>(std::lround(offset_cents * BendCentre / (100.0 * BendRangeSemitones)));
    return MidiPitch{note, BendCentre + steps};
}

std::optional<std::string> standard_midi_file(std::span<const MidiTone> tones) {
    std::string track;
    // Tempo: 1 ms a tick with the division below.
    put_delta(track, 0);
    track += "\xFF\x51\x03";
    put_big_endian(track, MicrosecondsPerQuarterNote, 3);
    put_delta(track, 0);
    track.push_back(static_cast<char>(0xC0));
    track.push_back(static_cast<char>(SquareLeadProgram));
    // RPN 0 (pitch bend sensitivity) to the bend range, then the null RPN so that no later
    // data entry changes it.
    put_controller(track, 101, 0);
    put_controller(track, 100, 0);
    put_controller(track, 6, BendRangeSemitones);
    put_controller(track, 38, 0);
    put_controller(track, 101, 127);
    put_controller(track, 100, 127);

    std::int64_t now = 0;
    for (const MidiTone& tone : tones) {
        std::int64_t wait = tone.start_ms - now;
        // A silence longer than a delta holds (74 hours) is bridged by repeating the bend,
        // which changes nothing while no note sounds.
        while (wait > LongestDelta) {
            put_bend(track, LongestDelta, tone.pitch.bend);
            wait -= LongestDelta;
        }
        put_bend(track, wait, tone.pitch.bend);
        put_delta(track, 0);
        track.push_back(static_cast<char>(0x90));
        track.push_back(static_cast<char>(tone.pitch.note));
        track.push_back(static_cast<char>(NoteVelocity));
        std::int64_t length = tone.end_ms - tone.start_ms;
        while (length > LongestDelta) {
            put_bend(track, LongestDelta, tone.pitch.bend); // the same bend: the note goes on
            length -= LongestDelta;
        }
        put_delta(track, length);
        track.push_back(static_cast<char>(0x80));
        track.push_back(static_cast<char>(tone.pitch.note));
        track.push_back(static_cast<char>(NoteVelocity));
        now = tone.end_ms;
    }
    // The bend a channel is left with stays in force for what plays after the file, on a
    // synthesizer kept running: it ends centred.
    put_bend(track, 0, BendCentre);
    put_delta(track, 0);
    track += std::string("\xFF\x2F\x00", 3);
    if (std::uint64_t{track.size()} > LongestTrackBytes) {
        return std::nullopt;
    }

    std::string file = "MThd";
    put_big_endian(file, 6, 4);
    put_big_endian(file, 0, 2); // format 0: one track
    put_big_endian(file, 1, 2);
    put_big_endian(file, TicksPerQuarterNote, 2);
    file += "MTrk";
    put_big_endian(file, static_cast<std::uint32_t>(track.size()), 4);
    file += track;
    return file;
}

} // namespace kiln::music
