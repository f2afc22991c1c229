// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
//
// From "4" pressed at kiln-color's main screen to the first sample of its tone at the sound
// device's output: after the program sat idle, and pressed again while the output is still
// running from the tone before. The samples are tapped where they leave the program:
//  - ALSA's file device writing into a FIFO that this benchmark reads: the moment a sample is
//    handed over, and the device reports no delay after it (snd_pcm_delay stays 0), so that
//    is when it is "heard";
//  - a private PulseAudio server with a null sink, reached through ALSA's pulse plugin, whose
//    monitor parec records (when the pulseaudio and pulseaudio-utils packages are installed):
//    the server's own buffering and parec's are in this figure.
// Beside each, the buffer the device grants for the output's request (10 ms), and for the
// sound server the delay it reports while it runs. Then, while a five-second tone sounds
// (--play), how often the program wakes and how much of a processor it takes.
// Usage: key_to_sound [idle seconds, default 10] [rounds, default 3]
#include "bench/pty/bench_pty.h"
#include "platform/audio/alsa/alsa_device.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

// Milliseconds from a key sent at `sent` to its tone's first sound, as one way of seeing it
// measures them; nothing if it saw none.
using Measure = std::function<std::optional<double>(bench::Clock::time_point sent)>;

// Presses "4" after `idle`, then again as soon as the first tone's bar has faded (the output
// still open), `rounds` times; each measure sees each press.
std::vector<Presses> press_four(e2e::PtySession& session, const std::vector<Measure>& measures,
                                std::chrono::seconds idle, int rounds) {
    std::vector<Presses> presses(measures.size());
    const auto press = [&](std::vector<double> Presses::*into) {
        const auto sent = bench::Clock::now();
        session.send("4");
        for (std::size_t index = 0; index < measures.size(); ++index) {
            if (const auto figure = measures[index](sent)) {
                (presses[index].*into).push_back(*figure);
            }
        }
        session.wait_until(
            [](const e2e::PtySession& s) { return s.cell(10, 39).glyph() == U'\u2592'; });
        session.wait_until(bar_gone);
    };
    for (int round = 0; round < rounds; ++round) {
        session.pump(idle);
        press(&Presses::after_idle);
        press(&Presses::running);
    }
    return presses;
}

Measure heard_by(SoundTap& tap) {
    return [&tap](bench::Clock::time_point sent) -> std::optional<double> {
        if (const auto sound = tap.sound_after(sent, 2s)) {
            return bench::milliseconds(sent, *sound);
        }
        return std::nullopt;
    };
}

// What the handover tap (handover_tap.cpp, loaded into the program) logged: the moment the
// first sound was handed to the device, plus the delay the device reported for it.
Measure handed_over(const std::string& log) {
    return [log](bench::Clock::time_point sent) -> std::optional<double> {
        const double sent_ms =
            std::chrono::duration<double, std::milli>(sent.time_since_epoch()).count();
        const auto give_up = bench::Clock::now() + 2s;
        while (bench::Clock::now() < give_up) {
            std::ifstream in(log);
            double at = 0;
            double delay = 0;
            while (in >> at >> delay) {
                if (at > sent_ms) {
                    return at + delay - sent_ms;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    };
}

void print(const char* name, const Presses& presses) {
    const bench::Figures idle = bench::figures_of(presses.after_idle);
    const bench::Figures running = bench::figures_of(presses.running);
    std::printf("  %-28s after idle: median %6.1f ms (%5.1f-%5.1f)   running: median %6.1f ms "
                "(%5.1f-%5.1f)\n",
                name, idle.median, idle.minimum, idle.maximum, running.median, running.minimum,
                running.maximum);
}

void drop_library_message(const char*, int, const char*, int, const char*, ...) {}

// What the device grants for the request the sound output makes (48 kHz mono, 10 ms), and
// the delay it reports once it runs with its buffer kept full by real-time writes.
void print_device(const char* name, const std::string& device) {
    snd_lib_error_set_handler(drop_library_message);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        std::printf("  %-28s could not be opened\n", name);
        return;
    }
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_uframes_t period = 0;
    if (audio::configure_alsa_device(pcm) < 0 || snd_pcm_get_params(pcm, &buffer, &period) < 0) {
        std::printf("  %-28s refused 48 kHz mono\n", name);
        snd_pcm_close(pcm);
        return;
    }
    std::vector<std::int16_t> silence(period);
    snd_pcm_sframes_t delay = 0;
    for (int written = 0; written < 200; ++written) { // half a second of writes
        snd_pcm_writei(pcm, silence.data(), period);
        std::this_thread::sleep_for(std::chrono::microseconds(period * 1'000'000 / 48000));
    }
    snd_pcm_delay(pcm, &delay);
    std::printf("  %-28s granted a buffer of %lu frames (%.1f ms) in periods of %lu frames; "
                "delay while running %ld frames (%.1f ms)\n",
                name, buffer, buffer / 48.0, period, static_cast<long>(delay), delay / 48.0);
    snd_pcm_close(pcm);
}

// While a five-second tone plays without the screen: the wake-ups of the whole program (the
// main thread sleeps until the end, so they are the output thread's) and its processor time.
void print_sounding(const char* name,
                    const std::map<std::string, std::optional<std::string>>& environment) {
    e2e::SessionOptions options = bench::session_options("kiln-color");
    options.arguments = {"--play", "--tone", "440,91"};
    options.stdin_is_terminal = false;
    for (const auto& [variable, value] : environment) {
        options.environment[variable] = value;
    }
    e2e::PtySession session(options);
    session.pump(1s); // the device opened and running
    const bench::ProcessCounters before = bench::read_counters(session.pid());
    const bench::ProcessCounters output_before = bench::read_counters(session.pid(), "kiln-sound");
    const auto started = bench::Clock::now();
    session.pump(3s);
    const bench::ProcessCounters after = bench::read_counters(session.pid());
    const bench::ProcessCounters output_after = bench::read_counters(session.pid(), "kiln-sound");
    const double seconds = bench::milliseconds(started, bench::Clock::now()) / 1000;
    session.wait_for_exit();
    const auto rate = [seconds](std::int64_t from, std::int64_t to) {
        return static_cast<double>(to - from) / seconds;
    };
    std::printf("  %-28s while a tone sounds: output thread %6.1f wake-ups/s, %6.3f%% of a core;"
                " whole program (%d threads) %6.1f wake-ups/s, %6.3f%%\n",
                name, rate(output_before.context_switches, output_after.context_switches),
                rate(output_before.cpu_ns, output_after.cpu_ns) / 1e7, after.threads,
                rate(before.context_switches, after.context_switches),
                rate(before.cpu_ns, after.cpu_ns) / 1e7);
}

// Through ALSA's file device: it never blocks and reports no delay, so a sample is "heard" when
// it is handed over. (The samples reach the file itself only a buffer later: the device writes
// out what leaves its ring, so a reader of the file would see a buffer more.)
bool through_file_device(const std::string& folder, std::chrono::seconds idle, int rounds) {
    const std::string log = folder + "/file-handovers";
    e2e::SessionOptions options = bench::session_options("kiln-color");
    options.environment = {{"AUDIODEV", "file:FILE=/dev/null,FORMAT=raw"},
                           {"LD_PRELOAD", KILN_HANDOVER_TAP},
                           {"KILN_HANDOVER_LOG", log}};
    e2e::PtySession session(options);
    if (!bench::reach_main_screen(session)) {
        return false;
    }
    const auto presses = press_four(session, {handed_over(log)}, idle, rounds);
    session.send("\x1b");
    session.wait_for_exit();
    print("ALSA's file device", presses[0]);
    return true;
}

bool through_null_sink(const std::string& folder, std::chrono::seconds idle, int rounds) {
    const std::string socket = folder + "/pulse-socket";
    const std::string script = folder + "/server.pa";
    // norewinds: the null sink would otherwise hold a new stream back for up to its
    // two-second block, which a sound card does not.
    std::ofstream(script) << "load-module module-null-sink sink_name=kiln_bench rate=48000 "
                             "norewinds=1\n"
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
        return false;
    }
    for (int attempt = 0; attempt < 100 && !std::filesystem::exists(socket); ++attempt) {
        std::this_thread::sleep_for(20ms);
    }
    bool measured = false;
    const std::string log = folder + "/pulse-handovers";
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
                options.environment = {{"AUDIODEV", "pulse"},
                                       {"PULSE_SERVER", "unix:" + socket},
                                       {"HOME", folder},
                                       {"XDG_RUNTIME_DIR", folder},
                                       {"LD_PRELOAD", KILN_HANDOVER_TAP},
                                       {"KILN_HANDOVER_LOG", log}};
                std::vector<Presses> presses;
                {
                    e2e::PtySession session(options);
                    if (recorder > 0 && bench::reach_main_screen(session)) {
                        presses =
                            press_four(session, {handed_over(log), heard_by(tap)}, idle, rounds);
                    }
                    session.send("\x1b");
                    session.wait_for_exit();
                }
                if (!presses.empty()) {
                    measured = true;
                    print("PulseAudio null sink", presses[0]);
                    print("  recorded by parec", presses[1]);
                    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
                    print_device("  its device (ALSA's pulse)", "pulse");
                    print_sounding("PulseAudio null sink", options.environment);
                }
                end_process(recorder);
            }
        }
    }
    end_process(server);
    return measured;
}

} // namespace

int main(int argc, char** argv) {
    const std::chrono::seconds idle(argc > 1 ? std::atoi(argv[1]) : 10);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    char folder[] = "/tmp/kiln-key-to-sound-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    std::printf("Key \"4\" to the first sample of its tone at the device's output, after %lld s "
                "idle and with the output running, %d rounds (goal: at most the granted buffer "
                "+ 2 ms, 12 ms for 10 ms)\n",
                static_cast<long long>(idle.count()), rounds);
    if (through_file_device(folder, idle, rounds)) {
        print_device("  its device (file, null)", "file:FILE=/dev/null,FORMAT=raw");
        print_sounding("ALSA's null device", {{"AUDIODEV", "null"}});
    } else {
        std::printf("  ALSA's file device: could not be measured\n");
    }
    if (!through_null_sink(folder, idle, rounds)) {
        std::printf("  PulseAudio null sink: not measured (needs pulseaudio and parec)\n");
    }
    std::filesystem::remove_all(folder);
    return 0;
}
