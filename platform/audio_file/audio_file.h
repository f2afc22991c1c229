// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kiln::audio_file {

// The audio files tones can be written to, all mono: WAV of 16-bit samples, FLAC of 16-bit
// samples, and Ogg Vorbis.
enum class AudioFileFormat { Wav, Flac, OggVorbis };

// The format a file name asks for by its extension, in any letter case (".wav", ".flac",
// ".ogg"); nothing for any other name.
std::optional<AudioFileFormat> format_for_name(const std::filesystem::path& path);

// Why an audio file could not be written, in words for the user.
class AudioFileError : public std::runtime_error {
public:
    enum class Stage {
        Exists, // a file is there already and is not to be replaced
        Open,   // the file cannot be made where it was asked for
        Write,  // writing or finishing it failed part way
    };
    AudioFileError(Stage stage, const std::string& reason)
        : std::runtime_error(reason), stage_(stage) {}
    Stage stage() const { return stage_; }

private:
    Stage stage_;
};

// Writes an audio file whole or not at all: the samples go into a temporary file beside
// `path` (beside the file a link at `path` leads to, the link kept), which commit() renames
// into place. Until then nothing stands at `path` that was not there before, and a writer
// destroyed without commit() removes its temporary file, so a failed or interrupted export
// leaves no half file behind. A pipe, a character device or a socket at `path` is written
// into as a stream instead, and never replaced.
//
// A WAV file is the plain kind every reader takes, with a 44-byte header, unless the samples
// outgrow the 4 GiB it can describe (about 12 hours at 48 kHz); then it is written as RF64,
// the form of WAV made for that.
class AudioFileWriter {
public:
    // Makes the temporary file for `sample_count` samples. With `replace` false an existing
    // file at `path` is an error (the Exists stage); with it true a regular file there is
    // replaced when the new one is complete, and nothing else ever is. Throws AudioFileError at the Open stage when the file cannot
    // be made.
    AudioFileWriter(std::filesystem::path path, AudioFileFormat format, int sample_rate_hz,
                    std::int64_t sample_count, bool replace);
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Throws AudioFileError at the Write stage when the samples cannot all be written.
    void write(std::span<const std::int16_t> samples);
    // Finishes the file and puts it at `path`. Throws AudioFileError at the Write stage.
    void commit();

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace kiln::audio_file
