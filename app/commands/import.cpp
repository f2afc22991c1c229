// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/commands/commands.h"
#include "app/commands/messages.h"
#include "music/midi_reader.h"
#include "music/rtttl.h"

#include <variant>

namespace kiln::app {

// Reads the bytes with the reader that the options' form picks, then refuses a reading error and
// an empty tune before it appends anything, so neither refusal touches the data file.
music::TuneSummary import_tune(const CommandOptions& options, std::string_view bytes) {
    const std::string source = import_source(options.input.string());
    const bool midi = options.tune == TuneForm::Midi;
    music::TuneReading reading =
        midi ? music::read_midi_file(bytes, options.midi_selection) : music::read_rtttl(bytes);
    if (const auto* error = std::get_if<music::TuneError>(&reading)) {
        throw CommandFailure{1, not_a_tune(source, midi, bytes, *error)};
    }
    const music::Tune tune = std::get<music::Tune>(std::move(reading));
    if (tune.records.empty()) {
        // An empty result has two explanations: track 5 asked of a tune with 3 tracks gets
        // no_track, while track 3 of 3, or no track asked for, gets no_notes.
        const std::optional<int> track = options.midi_selection.track;
        throw CommandFailure{1, track && static_cast<std::size_t>(*track) > tune.summary.tracks
                                    ? no_track(source, *track, tune.summary.tracks)
                                    : no_notes(source, !options.midi_selection.channel)};
    }
    save_records(options, tune.records);
    return tune.summary;
}

} // namespace kiln::app
