// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/terminal/command_line.h"

#include "core/interruption.h"
#include "platform/terminal/ending_signals.h"
#include "platform/terminal/process_guard.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace kiln::terminal {

std::string version_text(const ProgramInfo& info) {
    return std::string(info.name) + " (Kiln) " + info.version +
           "\n"
           "Copyright (C) 2026 The Kiln authors\n"
           "License MIT: <https://opensource.org/licenses/MIT>\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

// A program whose output went nowhere (a full disk) must say so and fail, or a script would
// take the silence for the text. A reader that has gone away is the one exception: GNU
// programs end there at the signal, quietly, and so does this one, having ignored SIGPIPE
// only for the data file's writes.
int write_standard_output(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return 0;
    }
    const int failure = errno;
    if (failure == EPIPE) {
        restore_inherited_sigpipe();
        std::raise(SIGPIPE); // returns only where SIGPIPE was ignored when the program began
    }
    return failure;
}

namespace {

int read_all(int input, std::size_t most_bytes, std::string& bytes) {
    bytes.clear();
    std::array<char, 1 << 16> piece{};
    for (;;) {
        throw_if_interrupted();
        // A signal noted after the check above has made its descriptor readable: the wait
        // ends at once.
        std::array<pollfd, 2> watched = {{{input, POLLIN, 0}, {signal_descriptor(), POLLIN, 0}}};
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) {
            return errno;
        }
        if ((watched[1].revents & POLLIN) != 0) {
            clear_signal_descriptor();
            continue;
        }
        const ssize_t count = ::read(input, piece.data(), piece.size());
        if (count == 0) {
            return 0;
        }
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return errno;
        }
        if (static_cast<std::size_t>(count) > most_bytes - bytes.size()) {
            return EFBIG;
        }
        bytes.append(piece.data(), static_cast<std::size_t>(count));
    }
}

} // namespace

int read_input(const std::filesystem::path& path, std::size_t most_bytes, std::string& bytes) {
    if (path == "-") {
        return read_all(STDIN_FILENO, most_bytes, bytes);
    }
    // Not blocking, so that a FIFO opens whether or not a program writes into it yet.
    const int named = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (named < 0) {
        return errno;
    }
    int failure = 0;
    try {
        failure = read_all(named, most_bytes, bytes);
    } catch (...) {
        ::close(named);
        throw;
    }
    ::close(named);
    return failure;
}

} // namespace kiln::terminal
