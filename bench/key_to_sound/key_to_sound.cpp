// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
//
// From "4" pressed at kiln-color's main screen to the first sample of its tone being heard:
// after the program sat idle (its device closed), and pressed again while the output is still
// running from the tone before, at least 50 presses each. What is heard is the moment the
// program hands the sample over plus how long the device holds it (the delay it reports, or
// where it reports none, what a device playing the stream in real time would hold: the lead-in
// of silence ahead of a first tone counts), taken by a small library loaded into the program
// (handover_tap.cpp); seen through
//  - ALSA's file device writing into a FIFO that this benchmark reads. Its FIFO time is shown
//    apart: the plugin passes a sample on only once about a buffer more is written behind it,
//    a hold-back of the plugin's own that no card has;
//  - a private PulseAudio server with a null sink, reached through ALSA's pulse plugin, whose
//    monitor parec records (when the pulseaudio and pulseaudio-utils packages are installed):
//    the server's own buffering and parec's are in the recorded figure.
// Then, while a five-second tone sounds (--play): the output thread's processor time to the
// null device, pair by pair beside a minimal loop in a process of its own that sleeps to each
// period's end and writes it to the same device with the same buffer and period; and through
// the sound server, the output thread's wake-ups beside aplay's, playing the same tone with the
// same buffer and period.
// Usage: key_to_sound [idle seconds, default 3] [rounds, default 50]
//        key_to_sound --paced-loop DEVICE SECONDS   (the minimal loop, as the benchmark runs it)
#include "bench/child_process.h"
#include "bench/pty/bench_pty.h"
#include "platform/audio/alsa/alsa_device.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// The median and the 90th percentile (the value nine in ten presses stay within).
struct Spread {
    double median = 0;
    double p90 = 0;
    std::size_t count = 0;
};
Spread spread_of(std::vector<double> values) {
    Spread spread;
    spread.count = values.size();
    if (values.empty()) {
        return spread;
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double fraction) {
        const double position = fraction * static_cast<double>(values.size() - 1);
        const auto below = static_cast<std::size_t>(position);
        const std::size_t above = std::min(below + 1, values.size() - 1);
        return values[below] +
               (position - static_cast<double>(below)) * (values[above] - values[below]);
    };
    spread.median = at(0.5);
    spread.p90 = at(0.9);
    return spread;
}

void print(const char* name, const Presses& presses) {
    const Spread idle = spread_of(presses.after_idle);
    const Spread running = spread_of(presses.running);
    std::printf("  %-34s closed: median %5.1f ms, 90%% %5.1f ms (%zu)   running: median %5.1f "
                "ms, 90%% %5.1f ms (%zu)\n",
                name, idle.median, idle.p90, idle.count, running.median, running.p90,
                running.count);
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

// A thread's wake-ups a second and its share of a core, over a stretch of a tone.
struct Load {
    double wakeups_per_second = 0;
    double percent_of_core = 0;
};

Load load_between(const bench::ProcessCounters& before, const bench::ProcessCounters& after,
                  double seconds) {
    return {static_cast<double>(after.context_switches - before.context_switches) / seconds,
            static_cast<double>(after.cpu_ns - before.cpu_ns) / seconds / 1e7};
}

constexpr auto LoadWarmUp = 1s;  // the device opened and running
constexpr auto LoadStretch = 3s; // measured

// While a five-second tone plays without the screen: the output thread's load.
Load program_sounding(const std::map<std::string, std::optional<std::string>>& environment) {
    e2e::SessionOptions options = bench::session_options("kiln-color");
    options.arguments = {"--play", "--tone", "440,91"};
    options.stdin_is_terminal = false;
    for (const auto& [variable, value] : environment) {
        options.environment[variable] = value;
    }
    e2e::PtySession session(options);
    session.pump(LoadWarmUp);
    const bench::ProcessCounters before = bench::read_counters(session.pid(), "kiln-sound");
    const auto started = bench::Clock::now();
    session.pump(LoadStretch);
    const bench::ProcessCounters after = bench::read_counters(session.pid(), "kiln-sound");
    const double seconds = bench::milliseconds(started, bench::Clock::now()) / 1000;
    session.wait_for_exit();
    return load_between(before, after, seconds);
}

// A period of the tone the program plays (440 Hz, -12 dBFS), as a plain square wave.
std::vector<std::int16_t> square_wave(std::size_t frames) {
    std::vector<std::int16_t> samples(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        samples[n] = (n * 440 * 2 / 48000) % 2 == 0 ? 8231 : -8231;
    }
    return samples;
}

// The floor: a loop that does nothing but sleep to the end of each period (clock_nanosleep,
// absolute) and write it, to the device the program's output would open, with the buffer and
// period it would be granted, for `seconds`. Run in a process of its own (--paced-loop), as the
// output thread runs in the program's, and measured from outside the same way.
int run_paced_loop(const std::string& device, double seconds) {
    snd_pcm_t* pcm = nullptr;
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_uframes_t period = 0;
    if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        return 1;
    }
    if (audio::configure_alsa_device(pcm) < 0 || snd_pcm_get_params(pcm, &buffer, &period) < 0) {
        snd_pcm_close(pcm);
        return 1;
    }
    const std::vector<std::int16_t> samples = square_wave(period);
    const long period_ns = static_cast<long>(period * 1'000'000'000 / 48000);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const auto until = bench::Clock::now() + std::chrono::duration<double>(seconds);
    while (bench::Clock::now() < until) {
        next.tv_nsec += period_ns;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        if (snd_pcm_writei(pcm, samples.data(), period) < 0) {
            snd_pcm_prepare(pcm);
        }
    }
    snd_pcm_close(pcm);
    return 0;
}

Load minimal_paced_loop(const std::string& device) {
    const double seconds = std::chrono::duration<double>(LoadWarmUp + LoadStretch).count() + 0.5;
    const pid_t loop = bench::spawn_program(
        {"/proc/self/exe", "--paced-loop", device, std::to_string(seconds)}, {});
    if (loop <= 0) {
        return {};
    }
    std::this_thread::sleep_for(LoadWarmUp);
    const bench::ProcessCounters before = bench::read_counters(loop);
    const auto started = bench::Clock::now();
    std::this_thread::sleep_for(LoadStretch);
    const bench::ProcessCounters after = bench::read_counters(loop);
    const double measured = bench::milliseconds(started, bench::Clock::now()) / 1000;
    int status = 0;
    waitpid(loop, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || after.threads == 0) {
        return {};
    }
    return load_between(before, after, measured);
}

// aplay playing the same five-second tone through `device` with the same buffer and period as
// the program is granted: its main thread, which writes, as the output thread does.
std::optional<Load> aplay_sounding(const std::string& folder, const std::string& device,
                                   unsigned long buffer, unsigned long period,
                                   const std::vector<std::string>& environment) {
    const std::string tone = folder + "/tone.raw";
    {
        const std::vector<std::int16_t> second = square_wave(48000);
        std::ofstream out(tone, std::ios::binary);
        for (int seconds = 0; seconds < 5; ++seconds) {
            out.write(reinterpret_cast<const char*>(second.data()),
                      static_cast<std::streamsize>(second.size() * sizeof(std::int16_t)));
        }
    }
    const pid_t player =
        bench::spawn_program({"aplay", "-q", "-D", device, "-t", "raw", "-f", "S16_LE", "-r",
                              "48000", "-c", "1", "--buffer-size=" + std::to_string(buffer),
                              "--period-size=" + std::to_string(period), tone},
                             environment);
    if (player <= 0) {
        return std::nullopt;
    }
    std::this_thread::sleep_for(LoadWarmUp);
    const bench::ProcessCounters before = bench::read_counters(player, "aplay");
    const auto started = bench::Clock::now();
    std::this_thread::sleep_for(LoadStretch);
    const bench::ProcessCounters after = bench::read_counters(player, "aplay");
    const double seconds = bench::milliseconds(started, bench::Clock::now()) / 1000;
    int status = 0;
    waitpid(player, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || after.threads == 0) {
        return std::nullopt;
    }
    return load_between(before, after, seconds);
}

// What a device grants for the output's request.
std::optional<std::pair<unsigned long, unsigned long>> granted(const std::string& device) {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        return std::nullopt;
    }
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_uframes_t period = 0;
    const bool known =
        audio::configure_alsa_device(pcm) >= 0 && snd_pcm_get_params(pcm, &buffer, &period) >= 0;
    snd_pcm_close(pcm);
    if (!known) {
        return std::nullopt;
    }
    return std::pair{static_cast<unsigned long>(buffer), static_cast<unsigned long>(period)};
}

double median_of(std::vector<double> values) {
    return values.empty() ? 0 : spread_of(std::move(values)).median;
}

// The output thread's processor time to ALSA's null device beside the minimal paced loop's,
// in pairs run one after the other, so that a busy moment of the machine falls on both.
void print_null_device_load(int pairs) {
    std::vector<double> ratios;
    std::vector<double> program_percent;
    std::vector<double> loop_percent;
    std::vector<double> program_wakeups;
    std::vector<double> loop_wakeups;
    for (int pair = 0; pair < pairs; ++pair) {
        const Load program = program_sounding({{"AUDIODEV", "null"}});
        const Load loop = minimal_paced_loop("null");
        if (loop.percent_of_core <= 0) {
            std::printf("  ALSA's null device: the minimal loop could not run\n");
            return;
        }
        ratios.push_back(program.percent_of_core / loop.percent_of_core);
        program_percent.push_back(program.percent_of_core);
        loop_percent.push_back(loop.percent_of_core);
        program_wakeups.push_back(program.wakeups_per_second);
        loop_wakeups.push_back(loop.wakeups_per_second);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("  ALSA's null device, a tone sounding (%d pairs; goal: output thread at most "
                "1.5 times the loop's process)\n"
                "    output thread %6.3f%% of a core, %6.1f wake-ups/s; minimal paced loop "
                "%6.3f%%, %6.1f wake-ups/s\n"
                "    ratio of each pair: median %.2f (%.2f-%.2f)\n",
                pairs, median_of(program_percent), median_of(program_wakeups),
                median_of(loop_percent), median_of(loop_wakeups), median_of(ratios), ratios.front(),
                ratios.back());
}

// Through ALSA's file device into a FIFO this benchmark reads: the handover plus the delay the
// device reports, and apart from it the time the sample came out of the FIFO.
bool through_file_device(const std::string& folder, std::chrono::seconds idle, int rounds) {
    const std::string log = folder + "/file-handovers";
    const std::string fifo = folder + "/file-device.fifo";
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        return false;
    }
    // Read and write: the benchmark holds the FIFO open for writing too, so that it never
    // reads an end each time the program closes the device.
    const int reading = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    if (reading < 0) {
        return false;
    }
    SoundTap tap(reading);
    e2e::SessionOptions options = bench::session_options("kiln-color");
    options.environment = {{"AUDIODEV", "file:FILE=" + fifo + ",FORMAT=raw"},
                           {"LD_PRELOAD", KILN_HANDOVER_TAP},
                           {"KILN_HANDOVER_LOG", log}};
    e2e::PtySession session(options);
    if (!bench::reach_main_screen(session)) {
        return false;
    }
    const auto presses = press_four(session, {handed_over(log), heard_by(tap)}, idle, rounds);
    session.send("\x1b");
    session.wait_for_exit();
    print("ALSA's file device (handover+held)", presses[0]);
    print("  at its FIFO (+ the hold-back)", presses[1]);
    return true;
}

// Through the sound server, a tone sounding: the output thread's wake-ups beside aplay's with
// the same buffer and period, in pairs.
void print_server_wakeups(const std::string& folder,
                          const std::map<std::string, std::optional<std::string>>& environment,
                          const std::vector<std::string>& client_env, int pairs = 3) {
    const auto sizes = granted("pulse");
    if (!sizes) {
        return;
    }
    std::vector<double> program;
    std::vector<double> player;
    for (int pair = 0; pair < pairs; ++pair) {
        program.push_back(program_sounding(environment).wakeups_per_second);
        if (const auto load =
                aplay_sounding(folder, "pulse", sizes->first, sizes->second, client_env)) {
            player.push_back(load->wakeups_per_second);
        }
    }
    if (player.empty()) {
        std::printf("  through the server, a tone sounding: aplay could not be measured (Debian's "
                    "alsa-utils)\n");
        return;
    }
    std::printf("  through the server, a tone sounding (%d pairs; goal: at most aplay's): output "
                "thread %.1f wake-ups/s, aplay -D pulse (buffer %lu, period %lu) %.1f\n",
                pairs, median_of(program), sizes->first, sizes->second, median_of(player));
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
    const pid_t server = bench::spawn_program({"pulseaudio", "-n", "-F", script, "--daemonize=no",
                                               "--exit-idle-time=-1", "--use-pid-file=false",
                                               "--disallow-module-loading=false"},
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
                bench::spawn_program({"parec", "--device=kiln_bench.monitor", "--format=s16le",
                                      "--channels=1", "--rate=48000", "--latency-msec=2", "--raw"},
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
                    print("PulseAudio null sink (handover+held)", presses[0]);
                    print("  recorded by parec", presses[1]);
                    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
                    print_device("  its device (ALSA's pulse)", "pulse");
                    // The program as it is, without the handover tap, as aplay runs.
                    std::map<std::string, std::optional<std::string>> plain = options.environment;
                    plain.erase("LD_PRELOAD");
                    plain.erase("KILN_HANDOVER_LOG");
                    print_server_wakeups(folder, plain, client_env);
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
    if (argc == 4 && std::string(argv[1]) == "--paced-loop") {
        snd_lib_error_set_handler(drop_library_message);
        return run_paced_loop(argv[2], std::atof(argv[3]));
    }
    const std::chrono::seconds idle(argc > 1 ? std::atoi(argv[1]) : 3);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 50;
    char folder[] = "/tmp/kiln-key-to-sound-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    snd_lib_error_set_handler(drop_library_message);
    std::printf("Key \"4\" to its tone heard, after %lld s idle (the device closed) and with the "
                "output running, %d rounds (goal: at most 12 ms at the 90th percentile)\n",
                static_cast<long long>(idle.count()), rounds);
    if (through_file_device(folder, idle, rounds)) {
        print_device("  its device (file, null)", "file:FILE=/dev/null,FORMAT=raw");
    } else {
        std::printf("  ALSA's file device: could not be measured\n");
    }
    print_null_device_load(9);
    if (!through_null_sink(folder, idle, rounds)) {
        std::printf("  PulseAudio null sink: not measured (needs pulseaudio and parec)\n");
    }
    std::filesystem::remove_all(folder);
    return 0;
}
