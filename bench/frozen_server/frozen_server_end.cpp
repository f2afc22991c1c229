// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
//
// How long kiln-color takes to end, each way out, while its sound server is stopped (SIGSTOP)
// in the middle of a tone: a private PulseAudio server with a null sink, reached through ALSA's
// pulse plugin. From the key or the signal to the program's exit, the terminal given back.
// A program that has not ended after five seconds is killed, and that is what is reported.
// Usage: frozen_server_end [program, default this build's kiln-color] [rounds, default 3]
#include "bench/pty/bench_pty.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Times a program's exit while the PulseAudio server it plays to is stopped. For each way out,
// main runs a number of rounds and prints the median and the longest time. A round starts a fresh
// server, opens a terminal session pointed at its socket, lets a tone play, freezes the server,
// then sends the key or signal and waits. All rounds share one temporary folder, so each server
// has to remove its socket before the next one starts.
extern char** environ;

namespace {

using namespace kiln;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Serves as the wait limit, as the cutoff for a valid time and in the printed results, so the
// three stay in step.
constexpr auto GiveUp = 5s;

class FrozenServer {
public:
    explicit FrozenServer(const fs::path& folder) : folder_(folder) {
        const std::string socket_option = "socket=" + socket();
        std::vector<std::string> arguments = {
            "pulseaudio",
            "-n",
            "--daemonize=no",
            "--exit-idle-time=-1",
            "--use-pid-file=false",
            "-Lmodule-null-sink sink_name=kiln rate=48000 norewinds=1",
            "-Lmodule-native-protocol-unix auth-anonymous=1 " + socket_option};
        // This replaces the inherited environment, so the server looks for its home and runtime
        // files in the benchmark's folder and not in the user's.
        std::vector<std::string> environment = {
            "HOME=" + folder.string(), "XDG_RUNTIME_DIR=" + folder.string(), "PATH=/usr/bin:/bin"};
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            // These pointers lead into the strings, so the vector of arguments must not change or
            // go away before the spawn.
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& variable : environment) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data()) != 0) {
            // Every later use tests for a positive pid, so a failed spawn must leave -1 here.
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // Waits for the socket to appear, at most 250 times 20 ms, or 5 s; a failed spawn skips
        // the wait.
        for (int attempt = 0; pid_ > 0 && attempt < 250 && !fs::exists(socket()); ++attempt) {
            std::this_thread::sleep_for(20ms);
        }
    }
    ~FrozenServer() {
        if (pid_ > 0) {
            // A stopped process does not act on SIGTERM until it is continued, so without SIGCONT
            // the waitpid below would block.
            kill(pid_, SIGCONT);
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        // The constructor takes the socket's existence as the sign of readiness, so a leftover one
        // would end the next round's wait at once.
        fs::remove(socket());
    }
    bool running() const { return pid_ > 0 && fs::exists(socket()); }
    // Call only once running() is true: with a pid of -1, kill would signal every process the
    // benchmark may signal.
    void freeze() const { kill(pid_, SIGSTOP); }
    std::string socket() const { return (folder_ / "socket").string(); }

private:
    fs::path folder_;
    pid_t pid_ = -1;
};

// A key that is not null decides the way out, and signal_number is then not used.
struct WayOut {
    const char* name;
    bool play; // --play --all, else the editor's browser
    const char* key;
    int signal_number;
};

// Seconds from the way out to the exit; nothing when it had to be killed.
std::optional<double> end_once(const std::string& program, const WayOut& way,
                               const fs::path& folder) {
    FrozenServer server(folder);
    if (!server.running()) {
        return std::nullopt;
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program starts.
    std::ofstream(folder / "SOUND.DTA") << "523,40\r\n659,40\r\n";
    e2e::SessionOptions options = bench::session_options("kiln-color");
    if (!program.empty()) {
        options.program = program;
    }
    options.working_directory = folder.string();
    options.environment = {{"AUDIODEV", "pulse"},
                           {"PULSE_SERVER", "unix:" + server.socket()},
                           {"HOME", folder.string()},
                           {"XDG_RUNTIME_DIR", folder.string()}};
    if (way.play) {
        options.arguments = {"--play", "--all"};
        options.stdin_is_terminal = false;
    }
    // Declared after the server and so destroyed before it: the server stays stopped until the
    // session is gone.
    e2e::PtySession session(options);
    if (!way.play) {
        if (!bench::reach_main_screen(session)) {
            return std::nullopt;
        }
        session.send("3");
        session.wait_for_text(9, 17, "Record      #");
        session.send("4");
    }
    session.pump(500ms); // the tone sounding
    server.freeze();
    if (way.key != nullptr) {
        // This first Esc, sent with the server already frozen, leads to the screen awaited below
        // and is not timed; only way.key is.
        session.send("\x1b");
        session.wait_for_text(12, 17, " +)Add  -)Del");
    }
    const auto asked = bench::Clock::now();
    if (way.key != nullptr) {
        session.send(way.key);
    } else {
        session.send_signal(way.signal_number);
    }
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(GiveUp);
    session.wait_for_exit(limit);
    const double taken = bench::milliseconds(asked, bench::Clock::now()) / 1000;
    // The elapsed time decides, not the wait's result: 0.3 s is returned as it is, 5 s or more
    // gives nothing.
    if (taken >= std::chrono::duration<double>(GiveUp).count()) {
        return std::nullopt;
    }
    return taken;
}

} // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 1 ? argv[1] : "";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // A writable array, because mkdtemp puts the real name in place of the X characters.
    char folder_name[] = "/tmp/kiln-frozen-server-XXXXXX";
    if (mkdtemp(folder_name) == nullptr) {
        return 1;
    }
    const fs::path folder = folder_name;
    std::printf("Ending with the sound server stopped (SIGSTOP) during a tone, %s, %d rounds "
                "(goal: ended within 0.5 s)\n",
                program.empty() ? "this build" : program.c_str(), rounds);
    const WayOut ways[] = {{"editor, Esc", false, "\x1b", 0},
                           {"editor, Ctrl-C (SIGINT)", false, nullptr, SIGINT},
                           {"editor, SIGTERM", false, nullptr, SIGTERM},
                           {"editor, SIGHUP", false, nullptr, SIGHUP},
                           {"--play --all, Ctrl-C (SIGINT)", true, nullptr, SIGINT}};
    for (const WayOut& way : ways) {
        std::vector<double> ended;
        int killed = 0;
        for (int round = 0; round < rounds; ++round) {
            if (const auto taken = end_once(program, way, folder)) {
                ended.push_back(*taken);
            } else {
                ++killed;
            }
        }
        // The median and maximum below are read by position: three times give index 1, four give
        // index 2, the upper of the middle two.
        std::sort(ended.begin(), ended.end());
        if (ended.empty()) {
            std::printf("  %-32s never ended within %.0f s (killed %d of %d)\n", way.name,
                        std::chrono::duration<double>(GiveUp).count(), killed, rounds);
        } else {
            std::printf("  %-32s ended in %.3f s median, %.3f s at most; not within %.0f s: %d "
                        "of %d\n",
                        way.name, ended[ended.size() / 2], ended.back(),
                        std::chrono::duration<double>(GiveUp).count(), killed, rounds);
        }
    }
    fs::remove_all(folder);
    return 0;
}
