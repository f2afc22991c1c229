// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "core/error_table.h"

#include <cstddef>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace kiln {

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
// top, where the report is printed and the program ends. The report's program counter is the
// fixed number of the place that failed (FailSite), the same in every version.
class RunTimeError : public std::runtime_error {
public:
    RunTimeError(int number, FailSite site)
        : std::runtime_error("run-time error " + std::to_string(number)), number_(number),
          site_(site) {}
    RunTimeError(int number, FailSite site, FileContext file) : RunTimeError(number, site) {
        file_ = std::move(file);
    }

    int number() const { return number_; }
    FailSite site() const { return site_; }
    int program_counter() const { return program_counter_of(site_); }
    // Set when a file operation failed.
    const std::optional<FileContext>& file() const { return file_; }

private:
    int number_;
    FailSite site_;
    std::optional<FileContext> file_;
};

// Runs `work`; memory the system would not give it (a failed allocation, or a size no
// container can hold) is run-time error 7 at `site`.
template <typename Work> decltype(auto) out_of_memory_is_error_7(FailSite site, Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        throw RunTimeError(error::OutOfMemory, site);
    } catch (const std::length_error&) {
        throw RunTimeError(error::OutOfMemory, site);
    }
}

} // namespace kiln
