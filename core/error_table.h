// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// Every run-time error the program can stop with, and every place that can raise one, each
// written down once. The screen report, the line on standard error, the manual page's ERRORS
// and the command modes' messages all read these tables.

#include <array>
#include <cstdint>
#include <string_view>

namespace kiln {

// The numbers are what the user sees in the report ("Error 53  at pgm-ctr: ..."), and what
// scripts and old habits know them by, so they never change.
namespace error {
inline constexpr int IllegalFunctionCall = 5; // an argument out of range
inline constexpr int Overflow = 6;
inline constexpr int OutOfMemory = 7;
inline constexpr int OtherFileSystemFailure = 51; // a failure no other number describes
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

struct ErrorDescription {
    int number;
    // What the manual page calls it, in the words the report's numbers always had.
    std::string_view name;
    // The few words a message on standard error gives after the number.
    std::string_view meaning;
    // The manual page's sentence on when it happens.
    std::string_view explanation;
};

inline constexpr std::array<ErrorDescription, 14> Errors{{
    {error::IllegalFunctionCall, "Illegal function call", "argument out of range",
     "a value out of range reached the screen, the clock or the tone generator. A record of the "
     "data file whose beat (37 to 32767 Hz) or duration the tone generator cannot play is not "
     "this error: the browser beeps and goes on, and an export or a playing from the command "
     "line names the record and ends with status 1."},
    {error::Overflow, "Overflow", "overflow",
     "a number in the data file too large for the program."},
    {error::OutOfMemory, "Out of memory", "out of memory",
     "the system gave the program no more memory."},
    {error::OtherFileSystemFailure, "File system failure", "file system failure",
     "a failure of the file system that no other number here describes."},
    {error::FileNotFound, "File not found", "file not found",
     "the data file is not there where it must be read."},
    {error::DeviceIoError, "Device I/O error", "device failure",
     "the device of the file is busy or gone (a network share that stopped answering)."},
    {error::DiskFull, "Disk full", "disk full",
     "no space left, the user's quota, or the file-size limit reached."},
    {error::InputPastEnd, "Input past end", "input past end",
     "a record line of the data file ends before its two numbers."},
    {error::TooManyFiles, "Too many files", "too many files",
     "the program or the system has no file descriptors left."},
    {error::DiskWriteProtected, "Disk write-protected", "disk write-protected",
     "the file system is read-only."},
    {error::DiskNotReady, "Disk not ready", "drive not ready",
     "the device or its medium is not there."},
    {error::DiskMediaError, "Disk media error", "disk media error",
     "the device could not read or write (EIO)."},
    {error::PermissionDenied, "Path/File access error", "access refused",
     "permission denied, a folder or other non-regular file where the data file should be, the "
     "data file in use by another program, or changed while it was opened."},
    {error::PathNotFound, "Path not found", "path not found",
     "a folder on the way to the file is missing, or the name is too long."},
}};

constexpr const ErrorDescription* find_error(int number) {
    for (const ErrorDescription& description : Errors) {
        if (description.number == number) {
            return &description;
        }
    }
    return nullptr;
}

constexpr std::string_view error_meaning(int number) {
    const ErrorDescription* description = find_error(number);
    return description != nullptr ? description->meaning : "run-time error";
}

// The places that can stop the program, each with the number the report gives after
// "pgm-ctr:". A number belongs to its place for good: a place that goes away leaves its number
// unused, and a new place takes a new one, so that a report means the same in every version.
// Hundreds group them by layer: 1xx the console, 2xx the sound, 3xx the application, 4xx the
// number forms and records, 5xx the data file.
enum class FailSite : std::uint16_t {
    // The console.
    ScreenLocate = 101,
    ScreenColours = 102,
    ConsoleDelay = 103,
    ToneDuration = 104,
    ToneFrequency = 105,
    // The sound.
    MusicStringNumber = 201,
    MusicStringCommand = 202,
    // The application.
    BeatRounding = 301,
    // The number forms and the records.
    NumberNotFinite = 401,
    NumberTooLarge = 402,
    NumberPastEnd = 403,
    RecordTableMemory = 404,
    // 405 was the reading of a record, which now keeps the place of the number that failed.
    // 406 was the memory of an edit of the records, which no longer has a place of its own.
    RecordsReadMemory = 407,
    // The data file: one place for each step of an operation, and one for each operation's
    // memory. The numbers missing here were places of an earlier version, each now part of
    // the step it belonged to (the journal beside the file, which the record in the file
    // replaced, and the save's move of a tail, now a rewrite like any other).
    FileOpen = 501, // opening, the file's status, its real folder
    FileLock = 502,
    FileRead = 503,
    FileSave = 505,     // the append, its sync, a cut-back
    FileNewBytes = 507, // the new bytes, into a new file or the pending rewrite's record
    FileReplaceRename = 508,
    FileRewriteInPlace = 509,
    FileNotRegular = 510,
    FileMemory = 511,  // reading the records
    FileFind = 512,    // the lookup by letter case
    FileChanged = 513, // replaced while it was being opened
    FileLockWait = 514,
    FileRecovery = 516,    // dropping what a change cut short left at the end of the file
    FileReplacement = 517, // the new file and its permissions
    FileClose = 520,
    FileWrittenWhileRead = 521, // between two pieces of a reading that let go of the lock
    FileSaveMemory = 537,
    FileDeletionMemory = 538,
};

constexpr int program_counter_of(FailSite site) {
    return static_cast<int>(site);
}

} // namespace kiln
