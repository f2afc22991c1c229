// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/audio_file/audio_file.h"

#include "core/ascii.h"
#include "core/interruption.h"
#include "platform/audio_file/audio_stream.h"
#include "platform/files/atomic_file.h"
#include "platform/files/data_file.h"
#include "platform/files/folder_entry.h"
#include "platform/files/system_calls.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sndfile.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace kiln::audio_file {

namespace {

// The most a plain WAV file holds: its sizes are 32-bit, and the header counts too.
constexpr std::int64_t LargestWavDataBytes = 0xFFFFFFFFLL - 1024;

// Each mono sample takes two bytes, so 2147483135 samples (4294966270 bytes) still make a plain
// WAV, while one more gives 4294966272, past the limit, and selects RF64.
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
        // The full stop goes only together with the prefix: "System error : File too large."
        // becomes "File too large", while libsndfile's own messages stay as they are.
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

namespace {

[[noreturn]] void cannot_open(const std::string& reason) {
    throw AudioFileError(AudioFileError::Stage::Open, reason);
}

// Refuses what no export is written into: a folder, and anything that is neither a regular
// file nor a stream.
void refuse_unless_writable(const struct stat& status) {
    if (S_ISDIR(status.st_mode)) {
        cannot_open("it is a folder");
    }
    if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode) &&
        !S_ISSOCK(status.st_mode)) {
        cannot_open("not a regular file");
    }
}

// Refuses a terminal at `descriptor`, closing the descriptor first where it is `ours`.
void refuse_terminal(int descriptor, bool ours) {
    if (::isatty(descriptor) != 0) {
        if (ours) {
            ::close(descriptor);
        }
        throw AudioFileError(AudioFileError::Stage::Terminal, "it is a terminal");
    }
}

// Opens for writing the pipe, device or socket that `there` (a descriptor for its path alone)
// stands for: by that descriptor, so it is the very file judged. A pipe with no reader is
// waited for, saying so after a second, until Ctrl-C.
int open_stream(int there, const struct stat& status, const std::filesystem::path& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(there);
    if (S_ISSOCK(status.st_mode)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        self.copy(address.sun_path, sizeof address.sun_path - 1);
        // Written without waiting, as every stream is, so that Ctrl-C ends a wait for a peer
        // that reads nothing.
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0 ||
            ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::fcntl(socket, F_SETFL, O_NONBLOCK) != 0) {
            const int failure = errno;
            ::close(socket);
            cannot_open(std::strerror(failure));
        }
        return socket;
    }
    const auto start = std::chrono::steady_clock::now();
    bool said = false;
    for (long tries = 1;; ++tries) {
        const int stream = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (stream >= 0) {
            return stream;
        }
        if (errno != ENXIO || !S_ISFIFO(status.st_mode)) {
            cannot_open(std::strerror(errno));
        }
        if (pending_interruption.load() != 0) {
            cannot_open("stopped while waiting for a program to read it");
        }
        if (!said && std::chrono::steady_clock::now() - start >= std::chrono::seconds(1)) {
            said = true;
            std::fprintf(stderr, "%s: %s: waiting for a program to read it\n",
                         program_invocation_short_name, path.c_str());
        }
        const timespec pause{0, std::min(tries * tries, 50L) * 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace

ExportOutput::ExportOutput(const std::filesystem::path& path, bool replace,
                           const files::DataFile* data_file)
    : replace_(replace) {
    // What stands there, the links followed by the system as for any program that writes it.
    const files::system::Descriptor there(::open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat status {};
    if (there.fd() >= 0 && ::fstat(there.fd(), &status) == 0 && !S_ISREG(status.st_mode)) {
        refuse_unless_writable(status);
        // Written into, as every tool writes into /dev/null or a pipe: no file to replace.
        stream_ = open_stream(there.fd(), status, path);
        refuse_terminal(stream_, true);
        return;
    }
    if (there.fd() < 0 && errno != ENOENT) {
        cannot_open(std::strerror(errno));
    }
    // A regular file, or none yet: made beside the file the links lead to, and renamed there.
    const files::FolderEntry entry = files::resolve(path);
    if (entry.error != 0 || entry.folder.fd() < 0) {
        cannot_open(std::strerror(entry.error != 0 ? entry.error : errno));
    }
    if (data_file != nullptr && data_file->is_reached_by(entry.folder.fd(), entry.name)) {
        throw AudioFileError(AudioFileError::Stage::DataFile, "it is the data file");
    }
    if (::fstatat(entry.folder.fd(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(status.st_mode)) {
            cannot_open(S_ISDIR(status.st_mode) ? "it is a folder" : "not a regular file");
        }
        if (!replace) {
            throw AudioFileError(AudioFileError::Stage::Exists, "the file exists");
        }
    }
    file_ = std::make_unique<files::AtomicFile>(entry.folder.fd(), entry.name, 0666);
    if (const int failure = file_->error(); failure != 0) {
        cannot_open(failure == EBUSY ? "another program is writing it" : std::strerror(failure));
    }
}

ExportOutput::ExportOutput(int descriptor) : stream_(descriptor), own_stream_(false) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        cannot_open(std::strerror(errno));
    }
    refuse_unless_writable(status);
    refuse_terminal(descriptor, false);
}

ExportOutput::~ExportOutput() {
    if (stream_ >= 0 && own_stream_) {
        ::close(stream_);
    }
}

int ExportOutput::descriptor() const {
    return stream_ >= 0 ? stream_ : file_->descriptor();
}

void ExportOutput::write(std::string_view bytes) {
    const int failure = stream_ >= 0 ? write_to_stream(stream_, bytes) : file_->write(bytes);
    if (failure != 0) {
        throw_write_failure(failure);
    }
}

void ExportOutput::commit() {
    if (stream_ >= 0) {
        if (own_stream_ && ::close(std::exchange(stream_, -1)) != 0) {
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
    ExportOutput* output = nullptr;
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

AudioFileWriter::AudioFileWriter(ExportOutput& output, AudioFileFormat format, int sample_rate_hz,
                                 std::int64_t sample_count)
    : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.output = &output;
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
    // With one channel, items and frames are the same number, and any shorter count is a failure.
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
        // Cleared before the check, since the handle is gone even if closing failed and the State
        // destructor would otherwise close it again.
        state.sndfile = nullptr;
        if (closed != 0) {
            throw AudioFileError(AudioFileError::Stage::Write, sf_error_number(closed));
        }
    }
    // Comes last, so a failure while finishing the data throws before the file is put at its path.
    state.output->commit();
}

} // namespace kiln::audio_file
