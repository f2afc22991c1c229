// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/audio_file/audio_file.h"

#include "core/ascii.h"

#include "platform/audio_file/audio_stream.h"
#include "platform/files/atomic_file.h"
#include "platform/files/system_calls.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <sndfile.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kiln::audio_file {

namespace {

// The most a plain WAV file holds: its sizes are 32-bit, and the header counts too.
constexpr std::int64_t LargestWavDataBytes = 0xFFFFFFFFLL - 1024;

int sndfile_format(AudioFileFormat format, std::int64_t sample_count) {
    switch (format) {
    case AudioFileFormat::Wav:
        return (sample_count * 2 <= LargestWavDataBytes ? SF_FORMAT_WAV : SF_FORMAT_RF64) |
               SF_FORMAT_PCM_16;
    case AudioFileFormat::Flac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioFileFormat::OggVorbis:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    }
    return 0;
}

// libsndfile's words for a failure, without the frame it puts around the system's own
// ("System error : File too large.").
std::string sndfile_reason(SNDFILE* file) {
    std::string reason = sf_strerror(file);
    constexpr std::string_view SystemPrefix = "System error : ";
    if (reason.starts_with(SystemPrefix)) {
        reason.erase(0, SystemPrefix.size());
        if (reason.ends_with('.')) {
            reason.pop_back();
        }
    }
    return reason;
}

} // namespace

std::optional<AudioFileFormat> format_for_name(const std::filesystem::path& path) {
    const std::string extension = ascii_lower(path.extension().string());
    if (extension == ".wav") {
        return AudioFileFormat::Wav;
    }
    if (extension == ".flac") {
        return AudioFileFormat::Flac;
    }
    if (extension == ".ogg") {
        return AudioFileFormat::OggVorbis;
    }
    return std::nullopt;
}

ExportOutput::ExportOutput(const std::filesystem::path& path, bool replace) : replace_(replace) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            throw AudioFileError(AudioFileError::Stage::Open, "it is a folder");
        }
        if (files::is_stream(path)) {
            // Written into, as every tool writes into /dev/null or a pipe: no file to replace.
            stream_ = files::open_stream(path);
            if (stream_ < 0) {
                throw AudioFileError(AudioFileError::Stage::Open, std::strerror(errno));
            }
            return;
        }
        if (!S_ISREG(status.st_mode)) {
            throw AudioFileError(AudioFileError::Stage::Open, "not a regular file");
        }
        if (!replace) {
            throw AudioFileError(AudioFileError::Stage::Exists, "the file exists");
        }
    }
    // Through a link, the file it leads to is the one replaced, and the link stays.
    file_ = std::make_unique<files::AtomicFile>(path, 0666);
    if (const int failure = file_->error(); failure != 0) {
        throw AudioFileError(AudioFileError::Stage::Open, failure == EBUSY
                                                              ? "another program is writing it"
                                                              : std::strerror(failure));
    }
}

ExportOutput::~ExportOutput() {
    if (stream_ >= 0) {
        ::close(stream_);
    }
}

int ExportOutput::descriptor() const {
    return stream_ >= 0 ? stream_ : file_->descriptor();
}

void ExportOutput::write(std::string_view bytes) {
    const int failure =
        stream_ >= 0 ? files::system::write_all(stream_, bytes) : file_->write(bytes);
    if (failure != 0) {
        throw AudioFileError(AudioFileError::Stage::Write, std::strerror(failure));
    }
}

void ExportOutput::commit() {
    if (stream_ >= 0) {
        if (::close(std::exchange(stream_, -1)) != 0) {
            throw AudioFileError(AudioFileError::Stage::Write, std::strerror(errno));
        }
        return;
    }
    // Without replacing a file that appeared at the path since the export began, unless asked.
    if (const int failure = file_->commit(replace_); failure != 0) {
        const bool exists = failure == EEXIST;
        throw AudioFileError(exists ? AudioFileError::Stage::Exists : AudioFileError::Stage::Write,
                             exists ? "the file exists" : std::strerror(failure));
    }
}

struct AudioFileWriter::State {
    std::optional<ExportOutput> output;
    SNDFILE* sndfile = nullptr;
    // Into a pipe, a device or a socket: the stream's form, since nothing can be sought back.
    std::unique_ptr<AudioStreamWriter> stream;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (sndfile != nullptr) {
            sf_close(sndfile);
        }
        stream.reset();
    }
};

AudioFileWriter::AudioFileWriter(std::filesystem::path path, AudioFileFormat format,
                                 int sample_rate_hz, std::int64_t sample_count, bool replace)
    : state_(std::make_unique<State>()) {
    State& state = *state_;
    ExportOutput& output = state.output.emplace(path, replace);
    if (output.is_stream()) {
        state.stream = std::make_unique<AudioStreamWriter>(format, sample_rate_hz, sample_count,
                                                           output.descriptor());
        return;
    }
    SF_INFO info{};
    info.samplerate = sample_rate_hz;
    info.channels = 1;
    info.format = sndfile_format(format, sample_count);
    state.sndfile = sf_open_fd(output.descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (state.sndfile == nullptr) {
        throw AudioFileError(AudioFileError::Stage::Open, sndfile_reason(nullptr));
    }
}

AudioFileWriter::~AudioFileWriter() = default;

void AudioFileWriter::write(std::span<const std::int16_t> samples) {
    State& state = *state_;
    if (state.stream) {
        try {
            state.stream->write(samples);
        } catch (const ReaderGone&) {
            throw AudioFileError(AudioFileError::Stage::Write, std::strerror(EPIPE));
        }
        return;
    }
    const auto count = static_cast<sf_count_t>(samples.size());
    if (sf_write_short(state.sndfile, samples.data(), count) != count) {
        throw AudioFileError(AudioFileError::Stage::Write, sndfile_reason(state.sndfile));
    }
}

void AudioFileWriter::commit() {
    State& state = *state_;
    if (state.stream) {
        try {
            state.stream->commit();
        } catch (const ReaderGone&) {
            throw AudioFileError(AudioFileError::Stage::Write, std::strerror(EPIPE));
        }
    } else {
        // Closing writes the header (and the last pages of a compressed file).
        const int closed = sf_close(state.sndfile);
        state.sndfile = nullptr;
        if (closed != 0) {
            throw AudioFileError(AudioFileError::Stage::Write, sf_error_number(closed));
        }
    }
    state.output->commit();
}

} // namespace kiln::audio_file
