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
        Terminal, // sound or a MIDI file would only garble it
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
// or a socket is written into as it is and never replaced (a terminal is refused at the
// Terminal stage); a pipe with no reader is waited for, and a reader that stops reading too,
// until Ctrl-C ends the wait. Anything else becomes a regular file written whole or not at
// all: into a temporary file beside the file the path's links lead to (the links kept), which
// commit() renames into place. With `replace` false an existing file is an error (the Exists
// stage); with it true a regular file is replaced, and nothing else ever is. A name by which
// writing would reach `data_file` (see DataFile::is_reached_by) is refused at the DataFile
// stage. Throws AudioFileError at the Open stage for a folder, another kind of file, or a file
// that cannot be made.
class ExportOutput {
public:
    ExportOutput(const std::filesystem::path& path, bool replace,
                 const files::DataFile* data_file = nullptr);
    // Standard output (or another descriptor the program was given, which stays open), judged
    // by its descriptor as a path's destination is: a pipe, a device or a socket is written as
    // a stream; a regular file (`> tones.mid`) is written from where its offset stands, which
    // is left after what was written; a terminal is refused.
    explicit ExportOutput(int descriptor);
    ~ExportOutput();
    ExportOutput(const ExportOutput&) = delete;
    ExportOutput& operator=(const ExportOutput&) = delete;

    int descriptor() const;
    // Written as it comes, with no file of its own to finish: a pipe, a device or a socket, or
    // the descriptor given.
    bool is_stream() const { return stream_ >= 0; }
    // All of `bytes`; throws AudioFileError at the Write stage, or ReaderGone.
    void write(std::string_view bytes);
    // Closes a stream, or puts the file at `path` (not over a file that appeared there
    // meanwhile, unless `replace`). Throws AudioFileError at the Write or Exists stage.
    void commit();

private:
    int stream_ = -1;
    bool own_stream_ = true; // opened here, so closed here
    bool replace_ = false;
    std::unique_ptr<files::AtomicFile> file_;
};

// Writes audio into an ExportOutput: a file through libsndfile, whole or not at all (the
// output's commit() puts it in place, and until then nothing stands at its path that was not
// there before), or a stream as it is made (see AudioStreamWriter).
//
// A WAV file is the plain kind every reader takes, with a 44-byte header, unless the samples
// outgrow the 4 GiB it can describe (about 12 hours at 48 kHz); then it is written as RF64,
// the form of WAV made for that.
class AudioFileWriter {
public:
    // For `sample_count` samples into `output`, which must outlive the writer. Throws
    // AudioFileError at the Open stage when libsndfile refuses the file.
    AudioFileWriter(ExportOutput& output, AudioFileFormat format, int sample_rate_hz,
                    std::int64_t sample_count);
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Throws AudioFileError at the Write stage when the samples cannot all be written.
    void write(std::span<const std::int16_t> samples);
    // Finishes the file and commits the output. Throws AudioFileError at the Write stage.
    void commit();

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace kiln::audio_file
