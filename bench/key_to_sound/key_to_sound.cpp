// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
//
// From "4" pressed at kiln-color's main screen to the first sample of its tone reaching the
// sound output: after the program sat idle, and pressed again while the output is still
// running from the tone before. The samples are tapped where they leave the program:
//  - SDL's disk driver, writing into a FIFO that this benchmark reads;
//  - a private PulseAudio server with a null sink, whose monitor parec records (when the
//    pulseaudio and pulseaudio-utils packages are installed). The server's own buffering
//    adds the same to both presses; their difference is the program's.
// Usage: key_to_sound [idle seconds, default 10] [rounds, default 3]
#include "bench/pty/bench_pty.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace kiln;
using namespace std::chrono_literals;

// Reads raw samples from a descriptor on a thread of its own and notes when sound (any sample
// that is not zero) arrived.
class SoundTap {
public:
    explicit SoundTap(int descriptor) : descriptor_(descriptor), reader_([this] { read_all(); }) {}
    ~SoundTap() {
        stop_ = true;
        reader_.join();
        close(descriptor_);
    }
    // The first arrival of sound after `after`, waiting up to `limit` for it.
    std::optional<bench::Clock::time_point> sound_after(bench::Clock::time_point after,
                                                        std::chrono::milliseconds limit) {
        const auto give_up = bench::Clock::now() + limit;
        while (bench::Clock::now() < give_up) {
            {
                const std::lock_guard guard(lock_);
                for (const auto arrival : arrivals_) {
                    if (arrival > after) {
                        return arrival;
                    }
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }

private:
    void read_all() {
        char buffer[65536];
        while (!stop_) {
            pollfd watched{descriptor_, POLLIN, 0};
            if (poll(&watched, 1, 50) <= 0) {
                continue;
            }
            const ssize_t count = read(descriptor_, buffer, sizeof buffer);
            const auto arrived = bench::Clock::now();
            if (count <= 0) {
                continue;
            }
            for (ssize_t index = 0; index < count; ++index) {
                if (buffer[index] != 0) {
                    const std::lock_guard guard(lock_);
                    arrivals_.push_back(arrived);
                    break;
                }
            }
        }
    }

    int descriptor_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<bench::Clock::time_point> arrivals_;
    std::thread reader_;
};

pid_t spawn(const std::vector<std::string>& command, const std::vector<std::string>& extra_env,
            int output = -1) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        environment.emplace_back(*variable);
    }
    environment.insert(environment.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> argv;
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment) {
        envp.push_back(const_cast<char*>(variable.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void end_process(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

bool bar_gone(const e2e::PtySession& session) {
    for (int column = 30; column < 40; ++column) {
        if (session.cell(10, column).glyph() == U'\u2592') {
            return false;
        }
    }
    return true;
}

struct Presses {
    std::vector<double> after_idle;
    std::vector<double> running;
};

// Presses "4" after `idle`, then again as soon as the first tone's bar has faded (the output
// still open), `rounds` times.
Presses press_four(e2e::PtySession& session, SoundTap& tap, std::chrono::seconds idle,
                   int rounds) {
    Presses presses;
    const auto press = [&](std::vector<double>& into) {
        const auto sent = bench::Clock::now();
        session.send("4");
        const auto sound = tap.sound_after(sent, 2s);
        if (sound) {
            into.push_back(bench::milliseconds(sent, *sound));
        }
        session.wait_until([](const e2e::PtySession& s) {
            return s.cell(10, 30).glyph() == U'\u2592';
        });
        session.wait_until(bar_gone);
    };
    for (int round = 0; round < rounds; ++round) {
        session.pump(idle);
        press(presses.after_idle);
        press(presses.running);
    }
    return presses;
}

void print(const char* name, const Presses& presses) {
    const bench::Figures idle = bench::figures_of(presses.after_idle);
    const bench::Figures running = bench::figures_of(presses.running);
    std::printf("  %-28s after idle: median %6.1f ms (%5.1f-%5.1f)   running: median %6.1f ms "
                "(%5.1f-%5.1f)   difference %+6.1f ms\n",
                name, idle.median, idle.minimum, idle.maximum, running.median, running.minimum,
                running.maximum, idle.median - running.median);
}

std::optional<Presses> through_disk_driver(const std::string& folder, std::chrono::seconds idle,
                                           int rounds) {
    const std::string fifo = folder + "/samples";
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        return std::nullopt;
    }
    // Held open for reading and writing, so the driver's open never waits for a reader and
    // its close between tones does not end the stream here.
    SoundTap tap(open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    e2e::SessionOptions options = bench::session_options("kiln-color");
    options.environment = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", fifo}};
    e2e::PtySession session(options);
    if (!bench::reach_main_screen(session)) {
        return std::nullopt;
    }
    Presses presses = press_four(session, tap, idle, rounds);
    session.send("\x1b");
    session.wait_for_exit();
    return presses;
}

std::optional<Presses> through_null_sink(const std::string& folder, std::chrono::seconds idle,
                                         int rounds) {
    const std::string socket = folder + "/pulse-socket";
    const std::string script = folder + "/server.pa";
    std::ofstream(script) << "load-module module-null-sink sink_name=kiln_bench rate=48000\n"
                          << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                          << socket << "\n"
                          << "load-module module-suspend-on-idle timeout=1\n"
                          << "set-default-sink kiln_bench\n";
    const std::vector<std::string> server_env = {"HOME=" + folder, "XDG_RUNTIME_DIR=" + folder,
                                                 "PULSE_RUNTIME_PATH=" + folder};
    const pid_t server =
        spawn({"pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
               "--use-pid-file=false", "--disallow-module-loading=false"},
              server_env);
    if (server <= 0) {
        return std::nullopt;
    }
    for (int attempt = 0; attempt < 100 && !std::filesystem::exists(socket); ++attempt) {
        std::this_thread::sleep_for(20ms);
    }
    std::optional<Presses> presses;
    if (std::filesystem::exists(socket)) {
        int pipe_ends[2];
        if (pipe2(pipe_ends, O_CLOEXEC) == 0) {
            std::vector<std::string> client_env = server_env;
            client_env.push_back("PULSE_SERVER=unix:" + socket);
            const pid_t recorder =
                spawn({"parec", "--device=kiln_bench.monitor", "--format=s16le", "--channels=1",
                       "--rate=48000", "--latency-msec=2", "--raw"},
                      client_env, pipe_ends[1]);
            close(pipe_ends[1]);
            {
                SoundTap tap(pipe_ends[0]);
                e2e::SessionOptions options = bench::session_options("kiln-color");
                options.environment = {{"SDL_AUDIODRIVER", "pulseaudio"},
                                       {"PULSE_SERVER", "unix:" + socket},
                                       {"HOME", folder},
                                       {"XDG_RUNTIME_DIR", folder}};
                e2e::PtySession session(options);
                if (recorder > 0 && bench::reach_main_screen(session)) {
                    presses = press_four(session, tap, idle, rounds);
                }
                session.send("\x1b");
                session.wait_for_exit();
                end_process(recorder);
            }
        }
    }
    end_process(server);
    return presses;
}

} // namespace

int main(int argc, char** argv) {
    const std::chrono::seconds idle(argc > 1 ? std::atoi(argv[1]) : 10);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    char folder[] = "/tmp/kiln-key-to-sound-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    std::printf("Key \"4\" to the first sample of its tone, after %lld s idle and with the output "
                "running, %d rounds (goal: after idle at most 30 ms more)\n",
                static_cast<long long>(idle.count()), rounds);
    if (const auto presses = through_disk_driver(folder, idle, rounds)) {
        print("SDL's disk driver", *presses);
    } else {
        std::printf("  SDL's disk driver: could not be measured\n");
    }
    if (const auto presses = through_null_sink(folder, idle, rounds)) {
        print("PulseAudio null sink", *presses);
    } else {
        std::printf("  PulseAudio null sink: not measured (needs pulseaudio and parec)\n");
    }
    std::filesystem::remove_all(folder);
    return 0;
}
