// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/files/atomic_file.h"

#include "platform/files/system_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace kiln::files {

namespace {

// A name longer than this leaves no room for the temporary's prefix and suffix within the
// 255 bytes a name may have: its start and a hash of the whole stand for it.
constexpr std::size_t LongestNameKept = 200;

std::string temporary_name_for(const std::string& name) {
    std::string kept = name;
    if (kept.size() > LongestNameKept) {
        kept =
            kept.substr(0, LongestNameKept) + "-" + std::to_string(std::hash<std::string>{}(name));
    }
    return ".kiln-" + kept + ".tmp";
}

bool same_file(const struct stat& left, const struct stat& right) {
    return left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

} // namespace

std::filesystem::path followed(const std::filesystem::path& path) {
    std::error_code failure;
    std::filesystem::path at = std::filesystem::absolute(path, failure);
    // As many links as the system itself follows before it calls it a loop.
    for (int link = 0; link < 40 && std::filesystem::is_symlink(at, failure); ++link) {
        at = at.parent_path() / std::filesystem::read_symlink(at, failure);
    }
    const std::filesystem::path real = std::filesystem::weakly_canonical(at, failure);
    return failure ? at : real;
}

bool is_stream(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 &&
           (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

int open_stream(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
        return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    path.native().copy(address.sun_path, path.native().size());
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket >= 0 &&
        ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int failure = errno;
        ::close(socket);
        errno = failure;
        return -1;
    }
    return socket;
}

AtomicFile::AtomicFile(const std::filesystem::path& target, unsigned mode) {
    const std::filesystem::path real = followed(target);
    target_ = real.filename().string();
    folder_ = ::open(real.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    make(mode);
}

AtomicFile::AtomicFile(int folder, std::string name, unsigned mode)
    : folder_(::fcntl(folder, F_DUPFD_CLOEXEC, 0)), target_(std::move(name)) {
    make(mode);
}

void AtomicFile::make(unsigned mode) {
    const std::string temporary = temporary_name_for(target_);
    // The name may stand for a file another copy writes now (it holds the lock), or one a
    // killed copy left, ours to take over; anything else found there is left alone.
    const int file = folder_ < 0 ? -1
                                 : ::openat(folder_, temporary.c_str(),
                                            O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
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
        ::unlinkat(folder_, name_.c_str(), 0);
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
    if (failure == 0) {
        failure = system::rename(folder_, name_.c_str(), target_.c_str(), replace);
    }
    if (failure != 0) {
        ::unlinkat(folder_, name_.c_str(), 0);
    }
    name_.clear();
    if (::close(std::exchange(descriptor_, -1)) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure != 0) {
        return failure;
    }
    // The rename is only lasting once the folder is on the disk too; a folder opened only as a
    // path cannot be synced, so one opened for reading is.
    const int synced = ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (synced >= 0) {
        failure = system::sync_all(synced);
        ::close(synced);
    }
    return failure == EINVAL ? 0 : failure;
}

} // namespace kiln::files
