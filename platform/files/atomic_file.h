// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// The one way this program writes a new file whole or not at all: a deletion's replacement
// of the data file, a save's in front of a tail, and an export.

#include "platform/files/system_calls.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kiln::files {

// A new file under a temporary name in an open folder, named after the file it becomes
// (".kiln-NAME.tmp"), and renamed into its place by commit(). Until then nothing stands at
// the name that was not there before. One destroyed without commit() removes its temporary
// file; one a killed copy left is simply taken over by the next copy writing the same name.
// While a copy writes the temporary file it holds a lock on it: another copy writing the same
// name at that moment gets EBUSY, and nothing is ever judged stale by guessing. Failures are
// errno values, for the caller to describe in its own terms.
class AtomicFile {
public:
    // For `name` in the open folder `folder`, which stays the caller's; `mode` as open() takes
    // it, so the umask applies as to any new file.
    AtomicFile(int folder, std::string name, unsigned mode);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // 0 when the temporary file was made, else why not.
    int error() const { return error_; }
    int descriptor() const { return file_.fd(); }
    // Writes all of `bytes`; 0 or errno.
    int write(std::string_view bytes);
    // Syncs the new file, renames it onto the name (with `replace` false: EEXIST when a file
    // is there) and syncs the folder. 0 or errno; the temporary file is gone either way.
    int commit(bool replace);

private:
    system::Descriptor folder_; // ours: a copy of the caller's
    system::Descriptor file_;
    int error_ = 0;
    std::string name_;   // the temporary file's, in the folder; empty once it is gone
    std::string target_; // the name in the folder it becomes
};

// 64-bit FNV-1a of `bytes`, going on from `sum`, the hash of what came before them. It is
// written out here so that every build of the program gives the same: it names the temporary
// of a long name, and checks what a change notes inside the data file.
inline constexpr std::uint64_t EmptyChecksum = 0xcbf29ce484222325ULL;
std::uint64_t checksum(std::string_view bytes, std::uint64_t sum = EmptyChecksum);
// `value` as sixteen hexadecimal digits.
std::string hex_digits(std::uint64_t value);

} // namespace kiln::files
