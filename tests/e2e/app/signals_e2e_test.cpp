// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The real program ended by a signal where it waits longest without a key poll (for a data
// file another program keeps locked) and while it plays without a screen: it ends at once,
// killed by that signal once the terminal is given back, so that the shell that started it
// sees the signal.
#include "tests/support/golden_screen.h"
#include "tests/platform/files/sound_file_test_support.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace kiln::e2e {
namespace {

using data::test::read_bytes;
using data::test::TemporaryFolder;
using data::test::write_bytes;
namespace fs = std::filesystem;

// The lock another copy of the program would hold, on the data file and on its folder both,
// so that whichever of them the program locks is taken.
class LockHolder {
public:
    explicit LockHolder(const fs::path& file)
        : folder_(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          file_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~LockHolder() {
        ::close(folder_);
        ::close(file_);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held() const {
        return folder_ >= 0 && file_ >= 0 && ::flock(folder_, LOCK_EX | LOCK_NB) == 0 &&
               ::flock(file_, LOCK_EX | LOCK_NB) == 0;
    }

private:
    int folder_;
    int file_;
};

// Whether the process has one of `paths` open, as /proc lists its descriptors.
bool has_open(pid_t pid, const std::vector<fs::path>& paths) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        for (const fs::path& path : paths) {
            if (!error && target == path) {
                return true;
            }
        }
    }
    return false;
}

// A process that `parent` started, or 0 while there is none.
pid_t child_of(pid_t parent) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // pid (name) state ppid ...: the name may hold blanks and brackets itself.
        const auto after_name = text.rfind(')');
        char state = 0;
        pid_t parent_of_it = 0;
        if (after_name != std::string::npos &&
            std::sscanf(text.c_str() + after_name + 1, " %c %d", &state, &parent_of_it) == 2 &&
            parent_of_it == parent) {
            return std::stoi(name);
        }
    }
    return 0;
}

// Whether `program` has taken the ending signals into its own hands: its main thread blocks
// SIGINT (the mask /proc shows for it), which the program does before anything else, so that
// one thread of its own takes them from there.
bool takes_sigint(pid_t program) {
    std::ifstream status("/proc/" + std::to_string(program) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigBlk:")) {
            const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
            return (blocked >> (SIGINT - 1) & 1U) != 0;
        }
    }
    return false;
}

struct LockCase {
    const char* name;
    const char* data_file;
    std::vector<std::string> arguments;
    const char* keys; // on the editor's main screen; none: no editor
    friend void PrintTo(const LockCase& lock_case, std::ostream* out) { *out << lock_case.name; }
};

class LockWait : public testing::TestWithParam<LockCase> {};

TEST_P(LockWait, CtrlCEndsItAtOnceKilledByTheSignal) {
    const LockCase& lock_case = GetParam();
    const TemporaryFolder folder;
    const fs::path real_folder = fs::canonical(folder.path());
    const fs::path data_file = real_folder / lock_case.data_file;
    write_bytes(data_file, "440,5\r\n");
    const LockHolder lock(data_file);
    ASSERT_TRUE(lock.held());
    SessionOptions options = options_for("kiln-color");
    options.arguments = lock_case.arguments;
    options.working_directory = real_folder;
    PtySession session(options);
    const bool editor = *lock_case.keys != '\0';
    // Not the test's own descriptors, which the child has until it starts the program.
    const fs::path program = fs::canonical(options.program);
    const auto waiting_for_the_lock = [&](const PtySession& s) {
        std::error_code error;
        return fs::read_symlink("/proc/" + std::to_string(s.pid()) + "/exe", error) == program &&
               has_open(s.pid(), {data_file, real_folder});
    };
    if (editor) {
        reach_editor(session);
        ASSERT_FALSE(waiting_for_the_lock(session)) << "the editor keeps the file open";
        session.send(lock_case.keys);
    }
    // The lock is tried once the file or its folder is open, and tried again, a short sleep at
    // a time, for as long as it is held (two seconds, then the program stops with error 75).
    ASSERT_TRUE(session.wait_until(waiting_for_the_lock)) << session.screen_text();
    session.send_signal(SIGINT);
    EXPECT_EQ(session.wait_for_exit(), killed_by(SIGINT)) << session.screen_text();
    if (editor) {
        expect_terminal_given_back(session);
    }
    EXPECT_EQ(read_bytes(data_file), "440,5\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, LockWait,
    testing::Values(LockCase{"EditorBrowsing", "SOUND.DTA", {}, "3"},
                    LockCase{"EditorSaving", "SOUND.DTA", {}, "2"},
                    LockCase{"Play", "tones.dta", {"--play", "--file", "tones.dta", "--all"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ShellCase {
    const char* name;
    std::vector<std::string> arguments;
    bool editor;
    friend void PrintTo(const ShellCase& shell_case, std::ostream* out) { *out << shell_case.name; }
};

class StartedByAShell : public testing::TestWithParam<ShellCase> {
protected:
    // The program started by `shell` -c `script` with the case's arguments, waited for until
    // it is in its long wait: the editor's key poll, or the tone being played.
    std::unique_ptr<PtySession> start(const char* shell, const char* script) {
        SessionOptions options = options_for("kiln-color");
        options.arguments = {"-c", script, options.program};
        options.arguments.insert(options.arguments.end(), GetParam().arguments.begin(),
                                 GetParam().arguments.end());
        options.program = shell;
        auto session = std::make_unique<PtySession>(options);
        if (GetParam().editor) {
            reach_editor(*session);
        } else {
            EXPECT_TRUE(session->wait_until([](const PtySession& s) {
                const pid_t program = child_of(s.pid());
                return program != 0 && takes_sigint(program);
            })) << session->screen_text();
        }
        return session;
    }
};

TEST_P(StartedByAShell, ItsStatusIs128PlusTheSignal) {
    const auto session = start("/bin/sh", "\"$0\" \"$@\"; echo \"status $?\"");
    pid_t program = 0;
    ASSERT_TRUE(session->wait_until([&](const PtySession& s) {
        program = child_of(s.pid());
        return program != 0;
    }));
    // To the program alone: Ctrl-C on the terminal would reach the shell as well.
    ::kill(program, SIGINT);
    EXPECT_TRUE(session->wait_until([](const PtySession& s) {
        return s.screen_text().find("status 130") != std::string::npos;
    })) << session->screen_text();
    EXPECT_EQ(session->wait_for_exit(), exited_with(0));
    if (GetParam().editor) {
        expect_terminal_given_back(*session);
    }
}

// Bash, having had Ctrl-C too, goes on after a program that ended by itself (having taken the
// signal as a key, say) but stops the script after one killed by the signal, as the user meant.
TEST_P(StartedByAShell, CtrlCStopsTheScriptThatRanIt) {
    const auto session = start("/bin/bash", "\"$0\" \"$@\"; echo \"went on\"");
    session->send("\x03");
    EXPECT_EQ(session->wait_for_exit(), killed_by(SIGINT));
    EXPECT_EQ(session->output().find("went on"), std::string::npos) << session->screen_text();
    if (GetParam().editor) {
        expect_terminal_given_back(*session);
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, StartedByAShell,
                         testing::Values(ShellCase{"Editor", {}, true},
                                         ShellCase{"Play", {"--play", "--tone", "440,1000"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kiln::e2e
