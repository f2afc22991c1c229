// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/files/folder_entry.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace kiln::files {

namespace {

constexpr int MostLinks = 40; // as many as the system follows

// `path` as a folder to open and a name in it; a path that ends in a folder names it itself.
std::pair<std::filesystem::path, std::string> split(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") {
        return {path, "."};
    }
    return {path.parent_path(), name};
}

// An absolute `folder` is opened as it is, a relative one from the open folder `from`.
int open_folder(int from, const std::filesystem::path& folder) {
    return ::openat(from, folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

FolderEntry resolve(const std::filesystem::path& path) {
    FolderEntry entry;
    auto [folder, name] = split(path);
    entry.folder = system::Descriptor(open_folder(AT_FDCWD, folder));
    entry.name = std::move(name);
    for (int links = 0; entry.folder.fd() >= 0; ++links) {
        struct stat link {};
        struct stat here {};
        if (::fstatat(entry.folder.fd(), entry.name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(link.st_mode)) {
            return entry;
        }
        if (links == MostLinks || ::fstat(entry.folder.fd(), &here) != 0) {
            entry.error = links == MostLinks ? ELOOP : errno;
            return entry;
        }
        if ((here.st_mode & S_ISVTX) != 0 && (here.st_mode & S_IWOTH) != 0 &&
            link.st_uid != ::geteuid() && link.st_uid != here.st_uid) {
            entry.error = EACCES;
            return entry;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t size =
            ::readlinkat(entry.folder.fd(), entry.name.c_str(), target.data(), target.size());
        if (size < 0) {
            continue; // no longer a link: looked at again
        }
        target.resize(static_cast<std::size_t>(size));
        std::tie(folder, name) = split(target);
        if (!folder.empty()) {
            entry.folder = system::Descriptor(open_folder(entry.folder.fd(), folder));
        }
        entry.name = std::move(name);
    }
    entry.error = errno;
    return entry;
}

} // namespace kiln::files
