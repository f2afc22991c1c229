// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/audio_file/audio_stream.h"

#include "core/interruption.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sndfile.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kiln::audio_file {

namespace {

constexpr std::size_t WavHeaderBytes = 44;
constexpr std::uint32_t LargestSize = 0xFFFFFFFF;

void put_le(std::uint8_t* at, std::uint32_t value, int bytes) {
    for (int index = 0; index < bytes; ++index) {
        at[index] = static_cast<std::uint8_t>(value >> (8 * index));
    }
}

// A WAV header for mono 16-bit samples: RIFF, the format chunk, and the data chunk's start.
std::array<std::uint8_t, WavHeaderBytes> wav_header(int sample_rate_hz, std::int64_t sample_count) {
    const std::int64_t data_bytes = sample_count * 2;
    const bool fits = data_bytes + static_cast<std::int64_t>(WavHeaderBytes) - 8 <= LargestSize;
    const std::uint32_t data_size = fits ? static_cast<std::uint32_t>(data_bytes) : LargestSize;
    const std::uint32_t riff_size =
        fits ? static_cast<std::uint32_t>(data_bytes + WavHeaderBytes - 8) : LargestSize;
    const auto rate = static_cast<std::uint32_t>(sample_rate_hz);

    std::array<std::uint8_t, WavHeaderBytes> header{};
    std::memcpy(&header[0], "RIFF", 4);
    put_le(&header[4], riff_size, 4);
    std::memcpy(&header[8], "WAVEfmt ", 8);
    put_le(&header[16], 16, 4); // the format chunk's size
    put_le(&header[20], 1, 2);  // integer PCM
    put_le(&header[22], 1, 2);  // one channel
    put_le(&header[24], rate, 4);
    put_le(&header[28], rate * 2, 4); // bytes a second
    put_le(&header[32], 2, 2);        // bytes a frame
    put_le(&header[34], 16, 2);       // bits a sample
    std::memcpy(&header[36], "data", 4);
    put_le(&header[40], data_size, 4);
    return header;
}

void write_all(int descriptor, const std::uint8_t* bytes, std::size_t size) {
    if (const int failure =
            write_to_stream(descriptor, {reinterpret_cast<const char*>(bytes), size})) {
        throw_write_failure(failure);
    }
}

// Standard output as libsndfile sees it. At the end the FLAC encoder goes back to fill in the
// totals and checksum of its header. A pipe only goes forward: there that would land after the
// last frame and read as garbage, so bytes written behind the end are dropped, leaving the
// header's "unknown" totals, as a stream has them. A regular file (`> tones.flac`) is written
// in place from where its offset stood, so the header gets its totals as in a file export;
// one opened to append is a pipe here, since every write goes to its end. The first failure
// to write is kept for the writer to report (libsndfile says only that a write fell short).
struct ForwardStream {
    int descriptor = STDOUT_FILENO;
    sf_count_t end = 0;      // bytes sent
    sf_count_t position = 0; // where libsndfile believes it is
    int failure = 0;
    std::optional<off_t> start; // in a regular file: where the stream began
};

// Where a regular file open on `descriptor`, not to append, stands; nothing for anything else.
std::optional<off_t> place_in_regular_file(int descriptor) {
    struct stat status {};
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        (flags & O_APPEND) != 0) {
        return std::nullopt;
    }
    const off_t offset = ::lseek(descriptor, 0, SEEK_CUR);
    return offset >= 0 ? std::optional<off_t>(offset) : std::nullopt;
}

sf_count_t stream_length(void* user) {
    return static_cast<ForwardStream*>(user)->end;
}

sf_count_t stream_seek(sf_count_t offset, int whence, void* user) {
    auto& stream = *static_cast<ForwardStream*>(user);
    const sf_count_t from = whence == SEEK_CUR   ? stream.position
                            : whence == SEEK_END ? stream.end
                                                 : 0;
    stream.position = from + offset;
    return stream.position;
}

sf_count_t stream_read(void* bytes, sf_count_t count, void* user) {
    const auto& stream = *static_cast<ForwardStream*>(user);
    if (!stream.start) {
        return 0; // nothing is read back from a pipe
    }
    const ssize_t got = ::pread(stream.descriptor, bytes, static_cast<std::size_t>(count),
                                *stream.start + stream.position);
    return got < 0 ? 0 : got;
}

sf_count_t stream_write(const void* bytes, sf_count_t count, void* user) {
    auto& stream = *static_cast<ForwardStream*>(user);
    if (stream.start) {
        for (sf_count_t done = 0; done < count;) {
            const ssize_t written =
                ::pwrite(stream.descriptor, static_cast<const char*>(bytes) + done,
                         static_cast<std::size_t>(count - done), *stream.start + stream.position);
            if (written > 0) {
                done += written;
                stream.position += written;
            } else if (written == 0 || errno != EINTR) {
                stream.failure = written == 0 ? EIO : errno;
                return done;
            }
        }
        stream.end = std::max(stream.end, stream.position);
        return count;
    }
    if (stream.position < stream.end) {
        stream.position += count; // behind the end: what a pipe cannot take back
        return count;
    }
    stream.failure = write_to_stream(
        stream.descriptor, {static_cast<const char*>(bytes), static_cast<std::size_t>(count)});
    if (stream.failure != 0) {
        return 0;
    }
    stream.position += count;
    stream.end = stream.position;
    return count;
}

sf_count_t stream_tell(void* user) {
    return static_cast<ForwardStream*>(user)->position;
}

} // namespace

int write_to_stream(int descriptor, std::string_view bytes) {
    // A stream opened to wait (standard output, as the shell gives it) takes in one write no
    // more than a pipe takes at once, whatever its reader does, once it has room.
    struct stat status {};
    const int flags = ::fcntl(descriptor, F_GETFL);
    const bool waits = flags >= 0 && (flags & O_NONBLOCK) == 0 &&
                       ::fstat(descriptor, &status) == 0 && !S_ISREG(status.st_mode);
    while (!bytes.empty()) {
        // Looked at again every 50 ms, so that Ctrl-C, which another thread notes, ends the
        // wait at once.
        pollfd writable{descriptor, POLLOUT, 0};
        const int ready = ::poll(&writable, 1, 50);
        if (ready <= 0) {
            if (ready < 0 && errno != EINTR) {
                return errno;
            }
            if (pending_interruption.load() != 0) {
                return EINTR;
            }
            continue;
        }
        const ssize_t written =
            ::write(descriptor, bytes.data(),
                    waits ? std::min<std::size_t>(bytes.size(), PIPE_BUF) : bytes.size());
        if (written >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (errno != EINTR && errno != EAGAIN) {
            return errno;
        }
    }
    return 0;
}

void throw_write_failure(int failure) {
    if (failure == EPIPE) {
        throw ReaderGone{};
    }
    throw AudioFileError(AudioFileError::Stage::Write,
                         failure == EINTR ? "stopped while waiting for a program to read it"
                                          : std::strerror(failure));
}

struct AudioStreamWriter::State {
    SNDFILE* sndfile = nullptr; // FLAC and Ogg; WAV is written here
    ForwardStream stream;
    std::vector<std::uint8_t> bytes;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (sndfile != nullptr) {
            sf_close(sndfile);
        }
    }
};

AudioStreamWriter::AudioStreamWriter(AudioFileFormat format, int sample_rate_hz,
                                     std::int64_t sample_count, int descriptor)
    : state_(std::make_unique<State>()) {
    state_->stream.descriptor = descriptor;
    if (format == AudioFileFormat::Wav) {
        const auto header = wav_header(sample_rate_hz, sample_count);
        write_all(descriptor, header.data(), header.size());
        return;
    }
    state_->stream.start = place_in_regular_file(descriptor);
    SF_INFO info{};
    info.samplerate = sample_rate_hz;
    info.channels = 1;
    info.format = format == AudioFileFormat::Flac ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                                                  : SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SF_VIRTUAL_IO io{stream_length, stream_seek, stream_read, stream_write, stream_tell};
    state_->sndfile = sf_open_virtual(&io, SFM_WRITE, &info, &state_->stream);
    if (state_->sndfile == nullptr) {
        if (state_->stream.failure != 0) {
            throw_write_failure(state_->stream.failure);
        }
        throw AudioFileError(AudioFileError::Stage::Open, sf_strerror(nullptr));
    }
}

AudioStreamWriter::~AudioStreamWriter() = default;

void AudioStreamWriter::write(std::span<const std::int16_t> samples) {
    State& state = *state_;
    if (state.sndfile != nullptr) {
        const auto count = static_cast<sf_count_t>(samples.size());
        if (sf_write_short(state.sndfile, samples.data(), count) != count ||
            state.stream.failure != 0) {
            throw_write_failure(state.stream.failure != 0 ? state.stream.failure : EIO);
        }
        return;
    }
    // WAV's samples are little-endian whatever the machine's byte order.
    state.bytes.resize(samples.size() * 2);
    for (std::size_t index = 0; index < samples.size(); ++index) {
        const auto sample = static_cast<std::uint16_t>(samples[index]);
        state.bytes[2 * index] = static_cast<std::uint8_t>(sample);
        state.bytes[2 * index + 1] = static_cast<std::uint8_t>(sample >> 8);
    }
    write_all(state.stream.descriptor, state.bytes.data(), state.bytes.size());
}

void AudioStreamWriter::commit() {
    State& state = *state_;
    if (state.sndfile == nullptr) {
        return;
    }
    const int closed = sf_close(state.sndfile);
    state.sndfile = nullptr;
    // What follows on the same standard output (`{ kiln ...; echo; } > file`) comes after.
    if (state.stream.start && state.stream.failure == 0 &&
        ::lseek(state.stream.descriptor, *state.stream.start + state.stream.end, SEEK_SET) < 0) {
        state.stream.failure = errno;
    }
    if (state.stream.failure != 0) {
        throw_write_failure(state.stream.failure);
    }
    if (closed != 0) {
        throw AudioFileError(AudioFileError::Stage::Write, sf_error_number(closed));
    }
}

} // namespace kiln::audio_file
