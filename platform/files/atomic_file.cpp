// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/files/atomic_file.h"

#include "platform/files/folder_entry.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace kiln::files {

namespace {

// A name longer than this leaves no room for the temporary's prefix and suffix within the 255
// bytes a name may have: its start and a hash of the whole stand for it.
constexpr std::size_t LongestNameKept = 200;

std::string temporary_name_for(const std::string& name) {
    if (name.size() <= LongestNameKept) {
        return ".kiln-" + name + ".tmp";
    }
    return ".kiln-" + name.substr(0, LongestNameKept) + "-" + hex_digits(checksum(name)) + ".tmp";
}

} // namespace

std::uint64_t checksum(std::string_view bytes, std::uint64_t sum) {
    for (const char byte : bytes) {
        sum = (sum ^ static_cast<unsigned char>(byte)) * 0x100000001b3ULL;
    }
    return sum;
}

std::string hex_digits(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

AtomicFile::AtomicFile(int folder, std::string name, unsigned mode)
    : folder_(::fcntl(folder, F_DUPFD_CLOEXEC, 0)), target_(std::move(name)) {
    const std::string temporary = temporary_name_for(target_);
    // The name may stand for a file another copy writes now (it holds the lock), or one a
    // killed copy left, ours to take over; anything else found there is left alone.
    system::Descriptor file(folder_.fd() < 0 ? -1
                                             : system::open_at(folder_.fd(), temporary.c_str(),
                                                               O_RDWR | O_CREAT, mode));
    struct stat opened {};
    struct stat named {};
    if (file.fd() < 0) {
        error_ = errno == ELOOP ? EACCES : errno;
    } else if (::flock(file.fd(), LOCK_EX | LOCK_NB) != 0) {
        error_ = errno == EWOULDBLOCK ? EBUSY : errno;
    } else if (::fstat(file.fd(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
               opened.st_uid != ::geteuid() || opened.st_nlink != 1) {
        error_ = EACCES;
    } else if (::fstatat(folder_.fd(), temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
               !same_file(opened, named)) {
        error_ = EBUSY; // renamed into its place by the copy that held the lock a moment ago
    } else {
        error_ = system::truncate(file.fd(), 0);
    }
    if (error_ == 0) {
        file_ = std::move(file);
        name_ = temporary;
    }
}

AtomicFile::~AtomicFile() {
    if (!name_.empty()) {
        system::unlink(folder_.fd(), name_.c_str());
    }
}

int AtomicFile::write(std::string_view bytes) {
    return system::write_all(file_.fd(), bytes);
}

int AtomicFile::commit(bool replace) {
    // The lock on the temporary file is kept until it is renamed, so that no other copy can
    // take it over half way.
    int failure = system::sync_all(file_.fd());
    failure = failure != 0 ? failure
                           : system::rename(folder_.fd(), name_.c_str(), target_.c_str(), replace);
    if (failure != 0) {
        system::unlink(folder_.fd(), name_.c_str());
    }
    name_.clear();
    const int closed = file_.close();
    failure = failure != 0 ? failure : closed;
    return failure != 0 ? failure : system::sync_folder(folder_.fd());
}

} // namespace kiln::files
