// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/terminal/exit_messages.h"

#include <cstring>

namespace kiln::terminal {

namespace {

// What an error number means when no system error stands behind it (the file's contents
// failed, not the system).
std::string_view description(int number) {
    // Each result views a string literal, so it stays valid after the return.
    switch (number) {
    case error::IllegalFunctionCall:
        return "a value out of range";
    case error::Overflow:
        return "a number too large";
    case error::OutOfMemory:
        return "out of memory";
    case error::InputPastEnd:
        return "input past end";
    case error::BadFileMode:
        return "bad file mode";
    case error::DiskFull:
        return "disk full";
    case error::FileNotFound:
        return "file not found";
    case error::PermissionDenied:
        return "access refused";
    default:
        // Empty tells file_failure_line() to print the bare number instead.
        return {};
    }
}

} // namespace

std::string file_failure_line(std::string_view program, const RunTimeError& failure) {
    const auto& file = failure.file();
    if (!file) {
        return {};
    }
    std::string line = std::string(program) + ": " + file->path + ": ";
    if (file->line != 0) {
        line += "line " + std::to_string(file->line) + ": ";
    }
    // The system's own reason comes first, being more exact than the error number's general
    // meaning.
    if (file->system_error != 0) {
        line += std::strerror(file->system_error);
    } else if (const std::string_view meaning = description(failure.number()); !meaning.empty()) {
        line += meaning;
    } else {
        line += "error " + std::to_string(failure.number());
    }
    return line + "\n";
}

std::string sound_unavailable_line(std::string_view program, std::string_view reason) {
    // Both views are copied into strings, so the result does not depend on the caller's buffers.
    return std::string(program) + ": sound was unavailable, so tones were silent (" +
           std::string(reason) + ")\n";
}

} // namespace kiln::terminal
