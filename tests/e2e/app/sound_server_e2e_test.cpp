// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// kiln-color through a real sound server: a private PulseAudio server with a null sink and a
// socket of its own, reached through ALSA's pulse plugin, recorded from the sink's monitor with
// parec; and stopped while the program plays, and started again.
#include "tests/support/golden_screen.h"
#include "tests/support/intro_tune_check.h"
#include "tests/support/recording_analysis.h"
#include "tests/platform/files/sound_file_test_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kiln::e2e {
namespace {

namespace fs = std::filesystem;

constexpr double RateHz = 48000;

bool on_path(const std::string& program) {
    for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        if (access((fs::path(folder) / program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Runs `arguments` with the environment given, standard output into `output` (appended), and
// standard error into `log`.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            const fs::path& output, const fs::path& log) {
    std::vector<std::string> argument_copy = arguments;
    std::vector<std::string> environment_copy = environment;
    std::vector<char*> argv;
    for (std::string& argument : argument_copy) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment_copy) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) {
            _exit(126);
        }
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

void end(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

bool wait_for(const std::function<bool()>& condition) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::uintmax_t size_of(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return error ? 0 : size;
}

bool any_sound(const fs::path& recording) {
    const std::vector<float> samples = test::read_raw_s16(recording.string());
    return std::any_of(samples.begin(), samples.end(), [](float s) { return s != 0; });
}

// A PulseAudio server of the test's own: a null sink at 48 kHz, a socket in the test's folder,
// nothing of the machine's (no autospawn, no configuration files, no D-Bus).
class PrivateSoundServer {
public:
    explicit PrivateSoundServer(fs::path folder) : folder_(std::move(folder)) {}
    ~PrivateSoundServer() { stop(); }

    // Starts the server, and parec recording the sink's monitor into `recording`.
    bool start(const fs::path& recording) {
        // The null sink rewinds what it has taken when a stream starts, which holds a new
        // stream back for up to its two-second block; a sound card does not.
        server_ = spawn({"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                         "--use-pid-file=false", "--log-target=stderr",
                         "-Lmodule-null-sink sink_name=kiln rate=48000 norewinds=1",
                         "-Lmodule-native-protocol-unix auth-anonymous=1 socket=" + socket()},
                        own_environment(), "/dev/null", folder_ / "server.log");
        if (!wait_for([&] { return fs::exists(socket()); })) {
            return false;
        }
        std::vector<std::string> environment = own_environment();
        environment.push_back("PULSE_SERVER=unix:" + socket());
        recorder_ = spawn({"/usr/bin/parec", "--device=kiln.monitor", "--format=s16le",
                           "--channels=1", "--rate=48000", "--raw"},
                          environment, recording, folder_ / "parec.log");
        // The monitor gives silence while nothing plays: bytes arriving mean it records.
        return wait_for([&] { return size_of(recording) > 0; });
    }
    void stop() {
        end(recorder_);
        end(server_);
        fs::remove(socket());
    }
    // What kiln-color needs to reach it through ALSA.
    std::map<std::string, std::optional<std::string>> client_environment() const {
        return {{"AUDIODEV", "pulse"},
                {"PULSE_SERVER", "unix:" + socket()},
                {"HOME", folder_.string()},
                {"XDG_RUNTIME_DIR", folder_.string()}};
    }

private:
    std::string socket() const { return (folder_ / "socket").string(); }
    std::vector<std::string> own_environment() const {
        return {"HOME=" + folder_.string(), "XDG_RUNTIME_DIR=" + folder_.string(),
                "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    }

    fs::path folder_;
    pid_t server_ = -1;
    pid_t recorder_ = -1;
};

// Realtime: a sound server plays in real time, and on a loaded machine it may fall behind and
// drop or repeat a few samples at an edge, which moves a recorded tone's measured pitch by a
// fraction of a hertz. The exact pitch, to the sample, is the file device's tests' to check;
// here 1 Hz is enough to tell the tone (the next semitone is 31 Hz away).
class SoundServerRealtime : public testing::Test {
protected:
    void SetUp() override {
        if (!on_path("pulseaudio") || !on_path("parec")) {
            GTEST_SKIP() << "needs a PulseAudio server and parec (Debian's pulseaudio and "
                            "pulseaudio-utils; scripts/install-deps test installs them)";
        }
    }
    SessionOptions session_options() {
        SessionOptions options = options_for("kiln-color");
        options.working_directory = work().string();
        for (const auto& [name, value] : server_.client_environment()) {
            options.environment[name] = value;
        }
        return options;
    }

    fs::path work() const {
        fs::create_directories(folder_ / "work");
        return folder_ / "work";
    }

    data::test::TemporaryFolder folder_;
    PrivateSoundServer server_{folder_.path()};
};

TEST_F(SoundServerRealtime, ThePlayedToneIsHeardTheProgramOutlivesTheServerAndFindsItAgain) {
    const fs::path first = folder_ / "first.raw";
    const fs::path second = folder_ / "second.raw";
    ASSERT_TRUE(server_.start(first));
    data::test::write_bytes(work() / "SOUND.DTA", "523,40\r\n");
    PtySession session(session_options());
    reach_editor(session);
    session.send("3");
    ASSERT_TRUE(session.wait_for_text(9, 17, "Record      #"));
    // The record's two seconds are cut off by the server's end, once they are being heard.
    const std::size_t intro_tones = test::find_tones(test::read_raw_s16(first), RateHz).size();
    session.send("4");
    // A tenth of a second of it, enough to tell its pitch, before the server goes.
    ASSERT_TRUE(session.wait_until([&](const PtySession&) {
        const auto tones = test::find_tones(test::read_raw_s16(first), RateHz);
        return tones.size() > intro_tones && tones.back().length_samples >= RateHz / 10;
    }));
    server_.stop();
    wait_for_playback_bar(session, 7, 16);
    // Silent, and the program goes on.
    session.send("4");
    wait_for_playback_bar(session, 7, 16);
    ASSERT_TRUE(server_.start(second));
    session.send("4");
    ASSERT_TRUE(session.wait_until([&](const PtySession&) { return any_sound(second); }))
        << "the tone after the server came back was not heard";
    wait_for_playback_bar(session, 7, 16);
    session.send("\x1b");
    ASSERT_TRUE(session.wait_for_text(12, 17, " +)Add  -)Del"));
    session.send("\x1b");
    ASSERT_EQ(session.wait_for_exit(), (Exit{.exited = true, .code = 0}));
    const std::string& output = session.output();
    EXPECT_NE(output.find("kiln-color: sound was unavailable, so the tones were silent (the sound "
                          "device 'pulse' was lost"),
              std::string::npos)
        << output.substr(output.size() > 300 ? output.size() - 300 : 0);
    server_.stop();

    const std::vector<float> heard = test::read_raw_s16(first);
    const auto tones = test::find_tones(heard, RateHz);
    ASSERT_EQ(tones.size(), 11u);
    test::expect_intro_tune(std::span(tones).first(10), heard.size(), RateHz);
    EXPECT_NEAR(tones[10].frequency_hz, 523, 1.0);

    const std::vector<float> heard_again = test::read_raw_s16(second);
    const auto again = test::find_tones(heard_again, RateHz);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NEAR(again[0].frequency_hz, 523, 1.0);
    // Heard from its start until Esc, after the bar had faded.
    EXPECT_GT(again[0].length_samples, test::samples_of_ticks(8, RateHz));
    EXPECT_LT(again[0].length_samples, test::samples_of_ticks(30, RateHz));
}

TEST_F(SoundServerRealtime, PlayGoesOnSilentlyWhenTheServerEndsAndSaysSoAtTheEnd) {
    const fs::path recording = folder_ / "play.raw";
    ASSERT_TRUE(server_.start(recording));
    SessionOptions options = session_options();
    options.arguments = {"--play", "--tone", "523,9", "--tone", "659,27"}; // 2 s
    options.stdin_is_terminal = false;
    const auto started = std::chrono::steady_clock::now();
    PtySession session(options);
    // A tenth of a second of the first tone, enough to tell its pitch, before the server goes.
    ASSERT_TRUE(session.wait_until([&](const PtySession&) {
        const auto tones = test::find_tones(test::read_raw_s16(recording), RateHz);
        return !tones.empty() && tones.front().length_samples >= RateHz / 10;
    }));
    server_.stop();
    EXPECT_EQ(session.wait_for_exit(), (Exit{.exited = true, .code = 0}));
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - started;
    EXPECT_GE(taken.count(), 36 * 65536 / 1193182.0);
    EXPECT_NE(session.output().find("kiln-color: sound was unavailable, so the tones were "
                                    "silent (the sound device 'pulse' was lost"),
              std::string::npos)
        << session.output();
    const auto tones = test::find_tones(test::read_raw_s16(recording), RateHz);
    ASSERT_GE(tones.size(), 1u);
    EXPECT_NEAR(tones[0].frequency_hz, 523, 1.0);
}

} // namespace
} // namespace kiln::e2e
