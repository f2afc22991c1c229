// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/terminal/command_line.h"

#include "platform/terminal/process_guard.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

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

} // namespace kiln::terminal
