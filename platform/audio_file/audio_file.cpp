// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/audio_file/audio_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

std::string system_reason() {
    return std::strerror(errno);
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

// The mode a newly created file gets from the user's umask, which mkostemp's 0600 ignores.
mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Moves the finished file into place without replacing a file that appeared at `path` since
// the writer began.
bool rename_without_replacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without that kind of rename: a hard link fails the same way on a file
    // that is there.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

} // namespace

std::optional<AudioFileFormat> format_for_name(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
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

struct AudioFileWriter::State {
    std::string path;
    std::string temporary;
    bool replace = false;
    int descriptor = -1;
    SNDFILE* sndfile = nullptr;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Whatever a writer that did not commit leaves behind goes, also when its constructor
    // gives up half way.
    ~State() {
        if (sndfile != nullptr) {
            sf_close(sndfile);
        }
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        if (!temporary.empty()) {
            ::unlink(temporary.c_str());
        }
    }
};

AudioFileWriter::AudioFileWriter(std::filesystem::path path, AudioFileFormat format,
                                 int sample_rate_hz, std::int64_t sample_count, bool replace)
    : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.path = path.string();
    state.replace = replace;

    struct stat status {};
    if (::stat(state.path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            throw AudioFileError(AudioFileError::Stage::Open, "it is a folder");
        }
        if (!replace) {
            throw AudioFileError(AudioFileError::Stage::Exists, "the file exists");
        }
    }

    // Beside the file, so that the rename stays within one file system.
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string name = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    std::vector<char> template_name(name.begin(), name.end());
    template_name.push_back('\0');
    state.descriptor = ::mkostemp(template_name.data(), O_CLOEXEC);
    if (state.descriptor < 0) {
        throw AudioFileError(AudioFileError::Stage::Open, system_reason());
    }
    state.temporary = template_name.data();
    if (::fchmod(state.descriptor, new_file_mode()) != 0) {
        throw AudioFileError(AudioFileError::Stage::Open, system_reason());
    }

    SF_INFO info{};
    info.samplerate = sample_rate_hz;
    info.channels = 1;
    info.format = sndfile_format(format, sample_count);
    state.sndfile = sf_open_fd(state.descriptor, SFM_WRITE, &info, SF_FALSE);
    if (state.sndfile == nullptr) {
        throw AudioFileError(AudioFileError::Stage::Open, sndfile_reason(nullptr));
    }
}

AudioFileWriter::~AudioFileWriter() = default;

void AudioFileWriter::write(std::span<const std::int16_t> samples) {
    State& state = *state_;
    const auto count = static_cast<sf_count_t>(samples.size());
    if (sf_write_short(state.sndfile, samples.data(), count) != count) {
        throw AudioFileError(AudioFileError::Stage::Write, sndfile_reason(state.sndfile));
    }
}

void AudioFileWriter::commit() {
    State& state = *state_;
    // Closing writes the header (and the last pages of a compressed file).
    const int closed = sf_close(state.sndfile);
    state.sndfile = nullptr;
    if (closed != 0) {
        throw AudioFileError(AudioFileError::Stage::Write, sf_error_number(closed));
    }
    // On the disk before it takes the old file's place, or a crash could leave neither.
    const bool synced = ::fsync(state.descriptor) == 0;
    const int sync_error = errno;
    const bool closed_file = ::close(state.descriptor) == 0;
    state.descriptor = -1;
    if (!synced || !closed_file) {
        errno = synced ? errno : sync_error;
        throw AudioFileError(AudioFileError::Stage::Write, system_reason());
    }
    const bool renamed = state.replace
                             ? std::rename(state.temporary.c_str(), state.path.c_str()) == 0
                             : rename_without_replacing(state.temporary, state.path);
    if (!renamed) {
        const bool exists = errno == EEXIST;
        const std::string reason = system_reason();
        throw AudioFileError(exists ? AudioFileError::Stage::Exists : AudioFileError::Stage::Write,
                             exists ? "the file exists" : reason);
    }
    state.temporary.clear();
}

} // namespace kiln::audio_file
