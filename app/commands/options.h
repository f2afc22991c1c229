// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "music/midi_reader.h"
#include "platform/audio_file/audio_file.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kiln::app {

// A tone given on the command line as BEAT,DURATION, the beat in hertz, as a note name or as
// RestName.
// The beat of a rest as the command line gives it and --list shows it, in any letter case.
inline constexpr std::string_view RestName = "rest";

struct CommandLineTone {
    float beat = 0;     // hertz
    float duration = 0; // ticks
    bool operator==(const CommandLineTone&) const = default;
};

// A record number as given, 1 being the first. One too large for a size_t is past the last
// record of any file; it keeps its digits for the message that says so.
struct RecordNumber {
    std::size_t value = 0; // SIZE_MAX for one too large to hold
    std::string digits;
    // NOLINTNEXTLINE(google-explicit-constructor): a plain number stands for one
    RecordNumber(std::size_t number, std::string given = {})
        : value(number), digits(given.empty() ? std::to_string(number) : std::move(given)) {}
    bool operator==(const RecordNumber& other) const { return value == other.value; }
};

// A tune's file, as --export writes one and --import reads one: a Standard MIDI File or an
// RTTTL text.
enum class TuneForm { Midi, Rtttl };

// What the command line asks for. Without arguments: the editor on SOUND.DTA, as always.
struct CommandOptions {
    // Help and Version: print that text and end, whatever else the line held after them.
    enum class Mode { Editor, Export, Play, List, Add, Delete, Import, Help, Version };

    static constexpr int DefaultRateHz = 48000;
    static constexpr int LowestRateHz = 8000;
    static constexpr int HighestRateHz = 192000;

    Mode mode = Mode::Editor;
    // --file: the data file, used exactly as named; without it SOUND.DTA in the working
    // folder, in any letter case.
    std::optional<std::filesystem::path> data_file;
    // --export OUT, its format from --type or else from the name, --rate and --force. OUT "-"
    // is standard output. `tune`: a tune's file, not audio; an RTTTL text at --tempo, or at
    // the tempo that fits the tones best.
    std::filesystem::path output;
    audio_file::AudioFileFormat format = audio_file::AudioFileFormat::Wav;
    std::optional<TuneForm> tune;
    int rate_hz = DefaultRateHz;
    bool force = false;
    std::optional<int> tempo_bpm;
    // The export goes to standard output (OUT is "-").
    bool to_standard_output() const { return output == "-"; }
    // What to sound or list: every record (--all), the records picked (--record N, from 1,
    // in the order given), or tones of the command line (--tone) instead of records.
    bool all = false;
    std::vector<RecordNumber> records;
    std::vector<CommandLineTone> tones;
    // --add: the tones to save, in the order given.
    std::vector<CommandLineTone> additions;
    // --delete: the records to delete, each once, highest first.
    std::vector<RecordNumber> deletions;
    // --import FILE ("-": standard input), a tune of the form `tune` (from --type or else
    // from the name); a MIDI file's notes from the --track and --channel chosen.
    std::filesystem::path input;
    music::MidiSelection midi_selection;
    bool from_standard_input() const { return input == "-"; }
};

// A command line that cannot be followed: one line naming the argument at fault. The program
// ends with status 2 after it, having written nothing.
struct UsageError {
    std::string message;
};

// Reads the arguments after the program's name as GNU programs do (getopt_long): options in
// any order among operands, long options abbreviated to any unambiguous prefix, "--" ending
// the options, and --help (-h) or --version (-V) answered as soon as they are met. May be
// called any number of times.
std::variant<CommandOptions, UsageError>
parse_command_line(std::span<const std::string_view> arguments);

// --help's text for the program named `program_name`: what it is, its keys and every option
// of the table the command line is read with, in lines of at most 80 columns.
std::string help_text(std::string_view program_name);

} // namespace kiln::app
