// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// MIDI files of other writers (mido, MIDIUtil, abc2midi, lilypond), read as records and
// compared with the records independent_midi.py works out from mido's reading of each.
#include "music/midi_reader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace kiln::music {
namespace {

struct Case {
    std::string name; // the file, and the selection when not the default
    std::string path;
    MidiSelection selection;
    TuneSummary summary;
    std::vector<double> beats;
    std::vector<long long> steps; // 1/32 clock ticks
};

std::optional<int> selection_value(const std::string& word) {
    return word == "-" ? std::nullopt : std::optional<int>(std::stoi(word));
}

// The files, made once in a folder of their own, and what each must give.
class IndependentMidi : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kiln-midi-XXXXXX");
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        const std::string command = "/usr/bin/python3 " KILN_SOURCE_DIR
                                    "/tests/music/independent_midi.py " +
                                    folder_.string();
        std::FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, got);
        }
        ASSERT_EQ(::pclose(pipe), 0) << command << "\n" << output;

        std::istringstream lines(output);
        std::string word;
        while (lines >> word) {
            if (word == "case") {
                Case& made = cases_.emplace_back();
                std::string track;
                std::string channel;
                lines >> made.name >> made.path >> track >> channel;
                made.selection = {selection_value(track), selection_value(channel)};
                made.name += (track == "-" ? "" : " --track " + track) +
                             (channel == "-" ? "" : " --channel " + channel);
            } else if (word == "summary") {
                TuneSummary& summary = cases_.back().summary;
                lines >> summary.tones >> summary.rests >> summary.chords_reduced >>
                    summary.moved_up >> summary.moved_down >> summary.tracks;
            } else if (word == "record") {
                double beat = 0;
                long long steps = 0;
                lines >> beat >> steps;
                cases_.back().beats.push_back(beat);
                cases_.back().steps.push_back(steps);
            }
        }
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    static inline std::filesystem::path folder_;
    static inline std::vector<Case> cases_;
};

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Tempo changes (before the tune, between notes, while a note sounds), running status,
// format 1 with a tempo track, chords and overlapping notes of several tracks, percussion
// on channel 10, bends with and without RPN 0, SMPTE divisions: every record as mido's
// reading gives it, its beat within a thousandth of a cent (the last place of exp2 may
// differ between libraries) and its length to the step.
TEST_F(IndependentMidi, ReadAsMidoReadsThem) {
    ASSERT_GE(cases_.size(), 13U) << "a writer made fewer files than expected";
    for (const Case& made : cases_) {
        SCOPED_TRACE(made.name);
        const TuneReading reading = read_midi_file(file_bytes(made.path), made.selection);
        const auto* tune = std::get_if<Tune>(&reading);
        ASSERT_NE(tune, nullptr) << std::get<TuneError>(reading).reason << " at "
                                 << std::get<TuneError>(reading).offset;
        EXPECT_EQ(tune->summary, made.summary);
        ASSERT_EQ(tune->records.size(), made.beats.size());
        for (std::size_t index = 0; index < made.beats.size(); ++index) {
            const data::Record& record = tune->records[index];
            EXPECT_LT(std::abs(1200 * std::log2(record.beat / made.beats[index])), 1e-3)
                << "record " << index + 1 << ": " << record.beat << " Hz, not "
                << made.beats[index];
            EXPECT_EQ(record.duration, static_cast<float>(made.steps[index] / 32.0))
                << "record " << index + 1;
        }
    }
}

} // namespace
} // namespace kiln::music
