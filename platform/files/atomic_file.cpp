// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/files/atomic_file.h"

#include "platform/files/folder_entry.h"
#include "platform/files/system_calls.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace kiln::files {

namespace {

// A name longer than this leaves no room for the temporary's prefix and suffix within the 255
// bytes a name may have: its start and a hash of the whole stand for it. The hash is 64-bit
// FNV-1a, written out here, so that every build of the program picks the same temporary name.
constexpr std::size_t LongestNameKept = 200;

std::string temporary_name_for(const std::string& name) {
    std::string kept = name;
    if (kept.size() > LongestNameKept) {
        std::uint64_t hash = 0xcbf29ce484222325ULL;
        for (const char byte : name) {
            hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3ULL;
        }
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
        kept = kept.substr(0, LongestNameKept) + "-" + text;
    }
    return ".kiln-" + kept + ".tmp";
}

} // namespace

AtomicFile::AtomicFile(int folder, std::string name, unsigned mode)
    : folder_(::fcntl(folder, F_DUPFD_CLOEXEC, 0)), target_(std::move(name)) {
    const std::string temporary = temporary_name_for(target_);
    // The name may stand for a file another copy writes now (it holds the lock), or one a
    // killed copy left, ours to take over; anything else found there is left alone.
    const int file =
        folder_ < 0 ? -1 : system::open_at(folder_, temporary.c_str(), O_RDWR | O_CREAT, mode);
    struct stat opened {};
    struct stat named {};
    if (file < 0) {
        error_ = errno == ELOOP ? EACCES : errno;
        return;
    }
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        error_ = errno == EWOULDBLOCK ? EBUSY : errno;
    } else if (::fstat(file, &opened) != 0 || !S_ISREG(opened.st_mode) ||
               opened.st_uid != ::geteuid() || opened.st_nlink != 1) {
        error_ = EACCES;
    } else if (::fstatat(folder_, temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
               !same_file(opened, named)) {
        error_ = EBUSY; // renamed into its place by the copy that held the lock a moment ago
    } else {
        error_ = system::truncate(file, 0);
    }
    if (error_ != 0) {
        ::close(file);
        return;
    }
    descriptor_ = file;
    name_ = temporary;
}

AtomicFile::~AtomicFile() {
    if (!name_.empty()) {
        system::unlink(folder_, name_.c_str());
    }
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
    if (folder_ >= 0) {
        ::close(folder_);
    }
}

int AtomicFile::write(std::string_view bytes) {
    return system::write_all(descriptor_, bytes);
}

int AtomicFile::commit(bool replace) {
    // The lock on the temporary file is kept until it is renamed, so that no other copy can
    // take it over half way.
    int failure = system::sync_all(descriptor_);
    failure =
        failure != 0 ? failure : system::rename(folder_, name_.c_str(), target_.c_str(), replace);
    if (failure != 0) {
        system::unlink(folder_, name_.c_str());
    }
    name_.clear();
    if (::close(std::exchange(descriptor_, -1)) != 0 && failure == 0) {
        failure = errno;
    }
    return failure != 0 ? failure : system::sync_folder(folder_);
}

} // namespace kiln::files
