// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace kiln {

// The run-time errors the program can stop with. The numbers are what the user sees in the
// report ("Error 53  at pgm-ctr: ..."), so they never change.
namespace error {
inline constexpr int IllegalFunctionCall = 5; // an argument out of range
inline constexpr int Overflow = 6;
inline constexpr int OutOfMemory = 7;
inline constexpr int DeviceTimeout = 24;
inline constexpr int InternalError = 51; // any other failure of the file system
inline constexpr int BadFileMode = 54;
inline constexpr int FileNotFound = 53;
inline constexpr int DeviceIoError = 57;
inline constexpr int DiskFull = 61;
inline constexpr int InputPastEnd = 62;
inline constexpr int TooManyFiles = 67;
inline constexpr int DiskWriteProtected = 70;
inline constexpr int DiskNotReady = 71;
inline constexpr int DiskMediaError = 72;
inline constexpr int PermissionDenied = 75;
inline constexpr int PathNotFound = 76;
} // namespace error

// Which file a failure concerns and why, for the one line the program writes on standard error
// once the terminal is restored: the report on the screen says only the error number.
struct FileContext {
    explicit FileContext(std::string path_ = {}, int system_error_ = 0, std::size_t line_ = 0,
                         std::string reason_ = {})
        : path(std::move(path_)), system_error(system_error_), line(line_),
          reason(std::move(reason_)) {}

    std::string path;     // the file as the user would name it
    int system_error = 0; // errno; 0 when the file's contents failed, not the system
    std::size_t line = 0; // the line of the file where reading stopped; 0 when none
    std::string reason;   // said instead of the system's text for system_error, when set
};

// The one failure type of the program: thrown where an operation fails, caught once at the
// top, where the report is printed and the program ends. The program counter of the report
// locates the statement that failed; we use the source line of the throw. (The builtin
// rather than std::source_location, which the clang that builds the fuzz targets lacks.)
class RunTimeError : public std::runtime_error {
public:
    explicit RunTimeError(int number, int line = __builtin_LINE())
        : std::runtime_error("run-time error " + std::to_string(number)), number_(number),
          program_counter_(line) {}
    RunTimeError(int number, FileContext file, int line = __builtin_LINE())
        : RunTimeError(number, line) {
        file_ = std::move(file);
    }

    int number() const { return number_; }
    int program_counter() const { return program_counter_; }
    // Set when a file operation failed.
    const std::optional<FileContext>& file() const { return file_; }

private:
    int number_;
    int program_counter_;
    std::optional<FileContext> file_;
};

} // namespace kiln
