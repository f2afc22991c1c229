// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// The one way a path given by the user becomes the place a file is, for the data file and for
// an export alike: an open folder and a name in it. Every later step (opening, judging,
// replacing) is made relative to that folder and follows no link at the name, so a link that
// another program swaps afterwards cannot lead any step elsewhere.

#include "platform/files/system_calls.h"

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace kiln::files {

struct FolderEntry {
    system::Descriptor folder; // opened as a path only
    std::string name;          // no link: a file, or nothing there yet
    int error = 0;             // errno when the path leads to no folder
};

// Follows the links at the path's end (and in its folders, as the system does), as many as the
// system follows before it calls them a loop. A link in a folder that everyone may write and
// only owners may delete from (like /tmp) is followed only when it is the follower's own or
// the folder owner's, whatever the system's setting, so that nobody can plant one there that
// leads a copy of the program run by someone else to their files.
FolderEntry resolve(const std::filesystem::path& path);

inline bool same_file(const struct stat& left, const struct stat& right) {
    return left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

} // namespace kiln::files
