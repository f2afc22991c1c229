// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// Folders, file bytes and child processes for the data file tests.

#include "core/interruption.h"
#include "core/run_time_error.h"
#include "platform/files/data_file.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace kiln::data {
using files::DataFile;
}

namespace kiln::data::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kiln-sound-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        path_ = pattern;
        // Open to everyone, so that a child running as another user can reach what is inside.
        std::filesystem::permissions(path_, std::filesystem::perms::all);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add |
                                             std::filesystem::perm_options::nofollow,
                                         ignored);
        }
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in a folder, to see what an operation created or left behind.
inline std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The run-time error number an action stops with, or 0 when it completes.
inline int error_number_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const RunTimeError& stop) {
        return stop.number();
    }
    return 0;
}

// What a child process reports: the error number of its action, 0 for success.
inline constexpr int ChildCannotBeSetUp = 250;
inline constexpr int ChildFailedOtherwise = 251;

// Runs `action` in a child process and gives its error number (see error_number_of).
// `prepare` runs in the child first (limits, signals, identity); it returns false when the
// child cannot be set up as asked.
inline int error_number_in_child(const std::function<bool()>& prepare,
                                 const std::function<void()>& action) {
    const pid_t child = ::fork();
    if (child == 0) {
        int code = ChildFailedOtherwise;
        try {
            code = prepare() ? error_number_of(action) : ChildCannotBeSetUp;
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : ChildFailedOtherwise;
}

// A child whose address space is `bytes`: memory runs out for real there, whatever the
// machine has.
// Fails to set up (the caller then skips) where the limit is not enforced: qemu-user takes it
// for itself and gives the emulated program all it asks.
inline std::function<bool()> address_space_limit(rlim_t bytes) {
    return [bytes] {
        const rlimit limit{bytes, bytes};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            return false;
        }
        void* probe = std::malloc(bytes);
        std::free(probe);
        return probe == nullptr;
    };
}

// AddressSanitizer reserves terabytes of address space and needs file handles of its own, so
// the tests that take those away from a child cannot run under it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool UnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool UnderAddressSanitizer = true;
#else
inline constexpr bool UnderAddressSanitizer = false;
#endif
#else
inline constexpr bool UnderAddressSanitizer = false;
#endif

// Forks a child in which Ctrl-C is noted for the program's long work to see, as the
// terminal's handler notes it. A signal sent at once is held until the handler is in place.
inline pid_t fork_noting_interrupts() {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &interrupt, &before);
    const pid_t child = ::fork();
    if (child == 0) {
        struct sigaction action {};
        action.sa_handler = [](int signal_number) { note_interruption(signal_number); };
        ::sigaction(SIGINT, &action, nullptr);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return child;
}

// Waits until process `pid` holds `file` open (its descriptors in /proc show it), or has
// ended; gives whether it does. The program opens the data file before it waits for its lock.
inline bool wait_until_open(pid_t pid, const std::filesystem::path& file) {
    const std::filesystem::path wanted = std::filesystem::canonical(file);
    const std::filesystem::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (;;) {
        std::error_code failure;
        for (const auto& entry : std::filesystem::directory_iterator(descriptors, failure)) {
            std::error_code unreadable;
            if (std::filesystem::read_symlink(entry.path(), unreadable) == wanted) {
                return true;
            }
        }
        if (failure || ::waitpid(pid, nullptr, WNOHANG) != 0) {
            return false;
        }
        std::this_thread::yield();
    }
}

// The user the privilege tests run as: nobody.
inline constexpr uid_t UnprivilegedUser = 65534;
inline constexpr gid_t UnprivilegedGroup = 65534;

// A child that is not root, so that file permissions hold for it. Tests run as root in CI,
// where a read-only file would otherwise still be writable.
inline bool drop_privileges() {
    if (::geteuid() != 0) {
        return true;
    }
    return ::setgroups(0, nullptr) == 0 && ::setgid(UnprivilegedGroup) == 0 &&
           ::setuid(UnprivilegedUser) == 0 && ::geteuid() != 0;
}

// Hands `path` to the user of drop_privileges, when that is someone else.
inline void give_to_unprivileged_user(const std::filesystem::path& path) {
    if (::geteuid() == 0 && ::lchown(path.c_str(), UnprivilegedUser, UnprivilegedGroup) != 0) {
        throw std::system_error(errno, std::generic_category(), "lchown");
    }
}

} // namespace kiln::data::test
