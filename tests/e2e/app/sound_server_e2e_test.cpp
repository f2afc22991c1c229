// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// kiln-color through a real sound server: a private PulseAudio server with a null sink and a
// socket of its own, reached through ALSA's pulse plugin, recorded from the sink's monitor with
// parec; and stopped while the program plays, and started again.
#include "tests/platform/files/sound_file_test_support.h"
#include "tests/support/golden_screen.h"
#include "tests/support/recording_analysis.h"

#include <algorithm>
#include <chrono>
#include <cmath>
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

// The tones in a recording from the server, a tone the server broke up by falling behind (the
// same pitch again within a second: no test plays one pitch twice that close) counted once,
// from its first start to its last end, with the pitch of its longest piece (a short piece
// tells its pitch less well, and one under 10 ms may tell none: it joins whatever it lies
// beside, as no test plays a tone that short).
std::vector<test::RecordedTone> tones_heard(std::span<const float> samples) {
    constexpr double ShortPiece = RateHz / 100;
    std::vector<test::RecordedTone> heard;
    double longest_piece = 0;
    for (const test::RecordedTone& tone : test::find_tones(samples, RateHz)) {
        // The nearest other pitches the tests play are 31 Hz and more away.
        const bool same_pitch = !heard.empty() &&
                                (std::abs(heard.back().frequency_hz - tone.frequency_hz) < 15.0 ||
                                 tone.length_samples < ShortPiece || longest_piece < ShortPiece);
        if (same_pitch &&
            tone.start_sample - (heard.back().start_sample + heard.back().length_samples) <
                RateHz) {
            heard.back().length_samples =
                tone.start_sample + tone.length_samples - heard.back().start_sample;
            if (tone.length_samples > longest_piece) {
                longest_piece = tone.length_samples;
                heard.back().frequency_hz = tone.frequency_hz;
            }
            continue;
        }
        heard.push_back(tone);
        longest_piece = tone.length_samples;
    }
    return heard;
}

// The tones as a failure shows them: pitch, start and length in samples.
std::string listed(const std::vector<test::RecordedTone>& tones) {
    std::string list;
    for (const test::RecordedTone& tone : tones) {
        list += std::to_string(tone.frequency_hz) + " Hz at " +
                std::to_string(tone.start_sample) + " for " + std::to_string(tone.length_samples) +
                "\n";
    }
    return list;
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
    // A server stopped (SIGSTOP), as a suspended session, a debugger or a stuck daemon leaves
    // it: its socket stays, and nothing on it answers. thaw() lets it go on.
    // Only while it runs: kill(-1, ...) would reach every process of the user.
    void freeze() const {
        if (server_ > 0) {
            kill(server_, SIGSTOP);
        }
    }
    void thaw() const {
        if (server_ > 0) {
            kill(server_, SIGCONT);
        }
    }
    void stop() {
        thaw();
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
    session.send("4");
    // A tenth of a second of it, enough to tell its pitch, before the server goes.
    ASSERT_TRUE(session.wait_until([&](const PtySession&) {
        const auto tones = tones_heard(test::read_raw_s16(first));
        return !tones.empty() && std::abs(tones.back().frequency_hz - 523) < 1.0 &&
               tones.back().length_samples >= RateHz / 10;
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
    EXPECT_NE(output.find("kiln-color: no sound: the sound device 'pulse' was lost"),
              std::string::npos)
        << output.substr(output.size() > 300 ? output.size() - 300 : 0);
    server_.stop();

    // What the server took is counted as played: the intro's ten notes and the record's tone,
    // each heard once, in order. A server that falls behind on a loaded machine leaves a gap
    // inside a tone, which is the same tone heard still, not one more.
    const auto heard = tones_heard(test::read_raw_s16(first));
    ASSERT_EQ(heard.size(), 11u) << listed(test::find_tones(test::read_raw_s16(first), RateHz));
    const double intro_hz[] = {1057, 1188, 1321, 1409, 1585};
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_NEAR(heard[i].frequency_hz, intro_hz[i % 5], 1.0) << "note " << i;
    }
    EXPECT_NEAR(heard[10].frequency_hz, 523, 1.0);

    const auto again = tones_heard(test::read_raw_s16(second));
    ASSERT_EQ(again.size(), 1u) << listed(test::find_tones(test::read_raw_s16(second), RateHz));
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
        const auto tones = tones_heard(test::read_raw_s16(recording));
        return !tones.empty() && tones.front().length_samples >= RateHz / 10;
    }));
    server_.stop();
    EXPECT_EQ(session.wait_for_exit(), (Exit{.exited = true, .code = 0}));
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - started;
    EXPECT_GE(taken.count(), 36 * 65536 / 1193182.0);
    EXPECT_NE(session.output().find("kiln-color: no sound: the sound device 'pulse' was lost"),
              std::string::npos)
        << session.output();
    const auto tones = tones_heard(test::read_raw_s16(recording));
    ASSERT_GE(tones.size(), 1u);
    EXPECT_NEAR(tones[0].frequency_hz, 523, 1.0);
}

// The ways out of the program, each tried with the sound server frozen while a tone sounds.
struct FrozenCase {
    const char* name;
    std::vector<std::string> arguments; // none: the editor
    const char* key;                    // sent to end it, or
    int signal_number;                  // sent to end it
    friend void PrintTo(const FrozenCase& frozen, std::ostream* out) { *out << frozen.name; }
};

class FrozenServerRealtime : public SoundServerRealtime,
                             public testing::WithParamInterface<FrozenCase> {};

// A frozen server holds every call into its library that waits for an answer; the program still
// ends at once, gives the terminal back and says why the sound was cut short. Then the server
// goes on, and the program being gone harms nothing of it: it plays a new client's tone.
TEST_P(FrozenServerRealtime, TheProgramEndsAtOnceAndTheServerGoesOnAfterwards) {
    const FrozenCase& frozen = GetParam();
    const fs::path recording = folder_ / "recording.raw";
    ASSERT_TRUE(server_.start(recording));
    data::test::write_bytes(work() / "SOUND.DTA", "523,40\r\n659,40\r\n");
    SessionOptions options = session_options();
    options.arguments = frozen.arguments;
    const bool editor = frozen.arguments.empty();
    if (!editor) {
        options.stdin_is_terminal = false;
    }
    PtySession session(options);
    if (editor) {
        reach_editor(session);
        session.send("3");
        ASSERT_TRUE(session.wait_for_text(9, 17, "Record      #"));
        session.send("4");
    }
    // The record's tone is being heard when the server stops.
    ASSERT_TRUE(session.wait_until([&](const PtySession&) {
        const auto tones = tones_heard(test::read_raw_s16(recording));
        return !tones.empty() && std::abs(tones.back().frequency_hz - 523) < 1.0;
    }));
    server_.freeze();
    if (frozen.key != nullptr) {
        session.send("\x1b"); // the browser's way back to the main screen, where Esc ends it
        ASSERT_TRUE(session.wait_for_text(12, 17, " +)Add  -)Del"));
    }
    const auto asked = std::chrono::steady_clock::now();
    if (frozen.key != nullptr) {
        session.send(frozen.key);
    } else {
        session.send_signal(frozen.signal_number);
    }
    const Exit exit = session.wait_for_exit();
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - asked;
    if (frozen.key != nullptr) {
        EXPECT_EQ(exit, (Exit{.exited = true, .code = 0}));
    } else {
        EXPECT_EQ(exit, killed_by(frozen.signal_number));
    }
    // The promise to the user, with room for a loaded machine: the sound output's own bound is
    // 0.2 s.
    EXPECT_LT(taken.count(), 0.5);
    if (editor) {
        expect_terminal_given_back(session);
    }
    EXPECT_NE(session.output().find("kiln-color: no sound: the sound device 'pulse' "),
              std::string::npos)
        << session.output();

    server_.thaw();
    const fs::path after = folder_ / "after.raw";
    server_.stop();
    ASSERT_TRUE(server_.start(after));
    SessionOptions again = session_options();
    again.arguments = {"--play", "--tone", "659,9"};
    again.stdin_is_terminal = false;
    PtySession played(again);
    EXPECT_EQ(played.wait_for_exit(), (Exit{.exited = true, .code = 0}));
    const auto tones = tones_heard(test::read_raw_s16(after));
    ASSERT_EQ(tones.size(), 1u) << listed(test::find_tones(test::read_raw_s16(after), RateHz));
    // The next semitones are 37 and 39 Hz away: a server catching up after its stop may bend
    // the measured pitch by a little.
    EXPECT_NEAR(tones[0].frequency_hz, 659, 5.0);
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, FrozenServerRealtime,
    testing::Values(FrozenCase{"Esc", {}, "\x1b", 0}, FrozenCase{"CtrlC", {}, nullptr, SIGINT},
                    FrozenCase{"Sigterm", {}, nullptr, SIGTERM},
                    FrozenCase{"Sighup", {}, nullptr, SIGHUP},
                    FrozenCase{"PlayAllCtrlC", {"--play", "--all"}, nullptr, SIGINT}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kiln::e2e
