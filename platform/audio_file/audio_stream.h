// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/audio_file/audio_file.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace kiln::audio_file {

// The reader of standard output went away (EPIPE) while the audio was still being written.
struct ReaderGone {};

// Writes all of `bytes` into the stream `descriptor` (a pipe, a device, a socket, or standard
// output whatever it is). A reader that takes nothing for now is waited for in poll(), as long
// as it takes, until Ctrl-C or another ending signal is noted. 0, or errno: EINTR when a
// signal ended the wait.
int write_to_stream(int descriptor, std::string_view bytes);
// A failed write into a stream: ReaderGone for EPIPE, else AudioFileError at the Write stage.
[[noreturn]] void throw_write_failure(int failure);

// Writes audio to standard output (or another descriptor: a pipe, a device, a socket) as it
// is made, for a pipe or a redirection: nothing is kept back to be put in place later, so a
// reader may start on the first samples at once. FLAC and Ogg Vorbis stream through
// libsndfile; into a regular file (`> tones.flac`) FLAC's header then gets its totals, as in a
// file export, and into a pipe it keeps the "unknown" totals of a stream. libsndfile will not
// write WAV to a pipe (it wants to go back and fill in the sizes at the end), so a WAV stream
// is written here: the 44-byte header first, with the sizes of the `sample_count` samples to
// come, then the samples as they are. Past the 4 GiB a plain header can state, the sizes are
// at their largest, as streaming tools write them, and readers read to the end of the stream.
class AudioStreamWriter {
public:
    // Into `descriptor`, which ExportOutput has judged. Throws AudioFileError at the Open
    // stage when libsndfile refuses the stream.
    AudioStreamWriter(AudioFileFormat format, int sample_rate_hz, std::int64_t sample_count,
                      int descriptor);
    ~AudioStreamWriter();
    AudioStreamWriter(const AudioStreamWriter&) = delete;
    AudioStreamWriter& operator=(const AudioStreamWriter&) = delete;

    // Throw AudioFileError at the Write stage, or ReaderGone.
    void write(std::span<const std::int16_t> samples);
    // Finishes the stream (the last pages of a compressed one).
    void commit();

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace kiln::audio_file
