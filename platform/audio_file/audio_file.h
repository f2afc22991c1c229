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

namespace kiln::files {
class AtomicFile;
class DataFile;
} // namespace kiln::files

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
        Exists,   // a file is there already and is not to be replaced
        DataFile, // it would replace the data file the tones come from
        Open,     // the file cannot be made where it was asked for
        Write,    // writing or finishing it failed part way
    };
    AudioFileError(Stage stage, const std::string& reason)
        : std::runtime_error(reason), stage_(stage) {}
    Stage stage() const { return stage_; }

private:
    Stage stage_;
};

// Where an export goes, chosen the same way for every kind of export. What stands at `path`
// (after its links) is opened once and judged by that descriptor: a pipe, a character device
// or a socket is written into as it is and never replaced (a terminal is refused); a pipe with
// no reader is waited for, and a reader that stops reading too, until Ctrl-C ends the wait.
// Anything else becomes a regular file written whole or not at all: into a temporary file
// beside the file the path's links lead to (the links kept), which commit() renames into
// place. With `replace` false an existing file is an error (the Exists stage); with it true a
// regular file is replaced, and nothing else ever is. A name by which writing would reach
// `data_file` (see DataFile::is_reached_by) is refused at the DataFile stage. Throws
// AudioFileError at the Open stage for a folder, another kind of file, or a file that cannot
// be made.
class ExportOutput {
public:
    ExportOutput(const std::filesystem::path& path, bool replace,
                 const files::DataFile* data_file = nullptr);
    ~ExportOutput();
    ExportOutput(const ExportOutput&) = delete;
    ExportOutput& operator=(const ExportOutput&) = delete;

    int descriptor() const;
    // A pipe, a device or a socket: written from the start, with nothing to seek back to.
    bool is_stream() const { return stream_ >= 0; }
    // All of `bytes`; throws AudioFileError at the Write stage, or ReaderGone.
    void write(std::string_view bytes);
    // Closes a stream, or puts the file at `path` (not over a file that appeared there
    // meanwhile, unless `replace`). Throws AudioFileError at the Write or Exists stage.
    void commit();

private:
    int stream_ = -1;
    bool replace_ = false;
    std::unique_ptr<files::AtomicFile> file_;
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
    // Makes the temporary file for `sample_count` samples, where ExportOutput puts it (with
    // `replace` and `data_file` as it takes them). Throws AudioFileError at the Open stage
    // when the file cannot be made.
    AudioFileWriter(std::filesystem::path path, AudioFileFormat format, int sample_rate_hz,
                    std::int64_t sample_count, bool replace,
                    const files::DataFile* data_file = nullptr);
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
