// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The real program's tones beyond the editor: exports, play without the screen, and --file.
#include "tests/platform/files/sound_file_test_support.h"
#include "tests/support/golden_screen.h"
#include "tests/support/recording_analysis.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <sndfile.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kiln::e2e {
namespace {

using data::test::names_in;
using data::test::read_bytes;
using data::test::TemporaryFolder;
using data::test::write_bytes;

// How a program run without a terminal ended, and what it wrote.
struct Finished {
    int status = -1; // the exit status, or -1 when a signal killed it
    int signal = 0;  // the signal that killed it
    std::string out;
    std::string err;
    double seconds = 0;     // from start to end
    double cpu_seconds = 0; // on a processor, the program's own and the system's for it
};

struct Run {
    std::vector<std::string> arguments = {};
    std::filesystem::path folder = {};
    // Beside PATH, HOME, LANG and silent sound paced like a card's (AUDIODEV=null,
    // SDL_AUDIODRIVER=dummy).
    std::map<std::string, std::string> environment = {};
    std::optional<rlim_t> file_size_limit = {};
    // Called while the program runs, until it returns true; then the program gets SIGINT.
    std::function<bool()> interrupt_when = {};
    // Called while the program runs, until it returns true.
    std::function<bool()> meanwhile = {};
    // Start it with standard output closed, as `>&-` does.
    bool close_standard_output = false;
    // Start it with standard output on this descriptor, as `> FILE` does.
    int standard_output = -1;
    // Start it with standard input from this descriptor, as `< FILE` does, not /dev/null.
    int standard_input = -1;
    std::string program = "kiln-color";
};

// Where the sound output records what it plays, for the sound library this build uses.
std::map<std::string, std::string> recording_to(const std::string& path) {
    if (std::string_view(KILN_AUDIO_NAME) == "sdl") {
        return {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", path}};
    }
    return {{"AUDIODEV", test::appending_capture_device(path)}};
}

// No sound device whichever library looks for one.
const std::map<std::string, std::string> NoSoundDevice = {
    {"AUDIODEV", "kiln-no-such-device"}, {"SDL_AUDIODRIVER", "kiln-no-such-driver"}};

constexpr std::string_view SoundUnavailable =
    "kiln-color: no sound: cannot open the sound device '";

// Runs the program with standard input from /dev/null and its output in pipes.
Finished run(const Run& run) {
    std::vector<std::string> arguments = {kiln_binary(run.program)};
    arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
    std::map<std::string, std::string> variables = {{"PATH", "/usr/bin:/bin"},
                                                    {"HOME", "/tmp"},
                                                    {"LANG", "C.UTF-8"},
                                                    {"AUDIODEV", "null"},
                                                    {"SDL_AUDIODRIVER", "dummy"}};
    for (const auto& [name, value] : run.environment) {
        variables[name] = value;
    }
    std::vector<std::string> environment;
    for (const auto& [name, value] : variables) {
        environment.push_back(name + "=" + value);
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make pipes");
    }
    const int null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const std::string folder = run.folder.string();

    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(run.standard_input >= 0 ? run.standard_input : null_input, STDIN_FILENO);
        dup2(run.standard_output >= 0 ? run.standard_output : out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        if (run.close_standard_output) {
            close(STDOUT_FILENO);
        }
        // As the program's own shell would start it, whatever the test runs with ignored.
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            ::signal(signal_number, SIG_DFL);
        }
        if (run.file_size_limit) {
            const rlimit limit{*run.file_size_limit, *run.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(null_input);

    Finished finished;
    pollfd watched[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* texts[2] = {&finished.out, &finished.err};
    bool interrupted = !run.interrupt_when;
    bool done_meanwhile = !run.meanwhile;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int open_pipes = 2; open_pipes > 0 && std::chrono::steady_clock::now() < limit;) {
        if (!interrupted && run.interrupt_when()) {
            kill(pid, SIGINT);
            interrupted = true;
        }
        if (!done_meanwhile) {
            done_meanwhile = run.meanwhile();
        }
        if (poll(watched, 2, 10) <= 0) {
            continue;
        }
        for (int index = 0; index < 2; ++index) {
            if (watched[index].revents == 0) {
                continue;
            }
            char bytes[4096];
            const ssize_t count = read(watched[index].fd, bytes, sizeof bytes);
            if (count > 0) {
                texts[index]->append(bytes, static_cast<std::size_t>(count));
            } else {
                watched[index].fd = -1;
                --open_pipes;
            }
        }
    }
    kill(pid, SIGKILL); // only if it is still running past the limit
    int status = 0;
    rusage used{};
    wait4(pid, &status, 0, &used);
    finished.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    finished.cpu_seconds = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                           static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    close(out_pipe[0]);
    close(err_pipe[0]);
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    finished.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return finished;
}

struct ErrorCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> data_file; // SOUND.DTA's bytes; nothing: none
    std::string shown;                    // the whole of stderr
    int status;
    friend void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }
};

class CommandLineErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(CommandLineErrors, GiveOneLineNamingTheFaultAndLeaveNothingBehind) {
    const ErrorCase& error_case = GetParam();
    TemporaryFolder folder;
    if (error_case.data_file) {
        write_bytes(folder / "SOUND.DTA", *error_case.data_file);
    }
    write_bytes(folder / "taken.wav", "mine");
    std::filesystem::create_directory(folder / "folder.wav");
    const std::set<std::string> before = names_in(folder.path());
    const Finished finished = run({.arguments = error_case.arguments, .folder = folder.path()});
    EXPECT_EQ(finished.status, error_case.status);
    EXPECT_EQ(finished.err, error_case.shown);
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(names_in(folder.path()), before);
    EXPECT_EQ(read_bytes(folder / "taken.wav"), "mine");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineErrors,
    testing::Values(
        ErrorCase{"BadTone",
                  {"--play", "--tone", "440,x"},
                  std::nullopt,
                  "kiln-color: --tone '440,x': the duration is not a number\n"
                  "Try 'kiln-color --help' for more information.\n",
                  2},
        ErrorCase{"UnknownExtension",
                  {"--export", "out.aiff", "--all"},
                  "440,5\r\n",
                  "kiln-color: --export 'out.aiff': unknown file type; use .wav, .flac, .ogg, "
                  ".mid or .rtttl, or --type\n"
                  "Try 'kiln-color --help' for more information.\n",
                  2},
        ErrorCase{"RecordPastTheEnd",
                  {"--export", "out.wav", "--record", "2"},
                  "440,5\r\n",
                  "kiln-color: SOUND.DTA: no record 2 (it holds 1 record)\n",
                  1},
        ErrorCase{"OutputExists",
                  {"--export", "taken.wav", "--all"},
                  "440,5\r\n",
                  "kiln-color: taken.wav: the file exists (--force replaces it)\n",
                  1},
        ErrorCase{"OutputFolderMissing",
                  {"--export", "gone/out.flac", "--all"},
                  "440,5\r\n",
                  "kiln-color: gone/out.flac: No such file or directory\n",
                  1},
        ErrorCase{"OutputIsAFolder",
                  {"--export", "folder.wav", "--tone", "440,5", "--force"},
                  std::nullopt,
                  "kiln-color: folder.wav: it is a folder\n",
                  1},
        ErrorCase{"NoDataFile",
                  {"--export", "out.wav", "--all"},
                  std::nullopt,
                  "kiln-color: SOUND.DTA: no records\n",
                  1},
        // A data file named with --file that is not there, in each mode without the screen.
        ErrorCase{"NamedDataFileMissingForExport",
                  {"--export", "out.wav", "--file", "nonexistent.dta", "--all"},
                  std::nullopt,
                  "kiln-color: nonexistent.dta: No such file or directory\n",
                  1},
        ErrorCase{"NamedDataFileMissingForPlay",
                  {"--play", "--file", "nonexistent.dta", "--record", "1"},
                  std::nullopt,
                  "kiln-color: nonexistent.dta: No such file or directory\n",
                  1},
        ErrorCase{"MalformedDataFile",
                  {"--play", "--all"},
                  "440,5\r\n300\r\n",
                  "kiln-color: SOUND.DTA:2: error 62: input past end\n",
                  1},
        ErrorCase{"ImportMissing",
                  {"--import", "gone.mid"},
                  "440,5\r\n",
                  "kiln-color: gone.mid: No such file or directory\n",
                  1},
        ErrorCase{"ImportNotAMidiFile",
                  {"--import", "taken.wav", "--type", "midi"},
                  "440,5\r\n",
                  "kiln-color: taken.wav: not a MIDI file: no MThd header at the start at "
                  "offset 0\n",
                  1},
        ErrorCase{"ImportAFolder",
                  {"--import", "folder.wav", "--type", "rtttl"},
                  "440,5\r\n",
                  "kiln-color: folder.wav: Is a directory\n",
                  1},
        ErrorCase{"UnplayableRecord",
                  {"--export", "out.ogg", "--all"},
                  "440,5\r\n20,5\r\n",
                  "kiln-color: SOUND.DTA: record 2 (beat 20, duration 5) cannot be sounded: the "
                  "tone generator's lowest beat is 37\n",
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

// The exit statuses as GNU programs give them: 0 for success, 1 for a failure of a file or
// a record (in the form "PROGRAM: PATH: reason"), 2 for a mistake on the command line; and a
// standard output closed at the start is a write error for every mode that writes there.
struct StatusCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> data_file; // SOUND.DTA's bytes; nothing: none
    int status;
    std::string shown; // the whole of stderr
    bool close_standard_output = false;
    friend void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }
};

class ExitStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, IsZeroOneOrTwoWithTheMessageInItsForm) {
    const StatusCase& status_case = GetParam();
    TemporaryFolder folder;
    if (status_case.data_file) {
        write_bytes(folder / "SOUND.DTA", *status_case.data_file);
    }
    write_bytes(folder / "taken.mid", "mine");
    const Finished finished = run({.arguments = status_case.arguments,
                                   .folder = folder.path(),
                                   .close_standard_output = status_case.close_standard_output});
    EXPECT_EQ(finished.status, status_case.status);
    EXPECT_EQ(finished.err, status_case.shown);
    if (status_case.status != 0) {
        EXPECT_EQ(finished.out, "");
        EXPECT_EQ(read_bytes(folder / "taken.mid"), "mine");
        if (status_case.data_file) {
            EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), *status_case.data_file);
        }
    }
}

constexpr const char* UsageHint = "Try 'kiln-color --help' for more information.\n";
constexpr const char* WriteError = "kiln-color: write error: Bad file descriptor\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatus,
    testing::Values(
        StatusCase{"ListOfNoFile", {"--list"}, std::nullopt, 0, ""},
        StatusCase{"Add", {"--add", "A4,18", "--add", "300,2"}, std::nullopt, 0, ""},
        StatusCase{"Delete", {"--delete", "1"}, "440,18\r\n", 0, ""},
        StatusCase{"MidiExport", {"--export", "out.mid", "--all"}, "440,18\r\n", 0, ""},
        StatusCase{"Help", {"--help"}, std::nullopt, 0, ""},
        // Failures: a file, a record past the end, a tone the file cannot hold.
        StatusCase{"DeletePastTheEnd",
                   {"--delete", "1", "--delete", "3"},
                   "440,18\r\n300,2\r\n",
                   1,
                   "kiln-color: SOUND.DTA: no record 3 (it holds 2 records)\n"},
        StatusCase{"ListPastTheEnd",
                   {"--list", "--record", "2"},
                   "440,18\r\n",
                   1,
                   "kiln-color: SOUND.DTA: no record 2 (it holds 1 record)\n"},
        StatusCase{"ExportExists",
                   {"--export", "taken.mid", "--all"},
                   "440,18\r\n",
                   1,
                   "kiln-color: taken.mid: the file exists (--force replaces it)\n"},
        StatusCase{"ExportFolderMissing",
                   {"--export", "gone/out.mid", "--all"},
                   "440,18\r\n",
                   1,
                   "kiln-color: gone/out.mid: No such file or directory\n"},
        StatusCase{"ExportOverTheDataFile",
                   {"--export", "./SOUND.DTA", "--type", "midi", "--all", "--force"},
                   "440,18\r\n",
                   1,
                   "kiln-color: ./SOUND.DTA: it is the data file SOUND.DTA\n"},
        StatusCase{"BeyondMidi",
                   {"--export", "out.mid", "--tone", "440,1", "--tone", "20000,1"},
                   std::nullopt,
                   1,
                   "kiln-color: --tone 2 of the command line (beat 20000, duration 1) cannot be "
                   "written to a MIDI file: its highest note is G9, up to 12911 hertz\n"},
        // Usage errors: nothing is read or written.
        StatusCase{"AddOutOfRange",
                   {"--add", "440,18", "--add", "36,1"},
                   "440,18\r\n",
                   2,
                   std::string("kiln-color: --add '36,1': the beat must be from 37 to 32767 "
                               "hertz\n") +
                       UsageHint},
        StatusCase{"AddMalformedNoteName",
                   {"--add", "H4,1"},
                   std::nullopt,
                   2,
                   std::string("kiln-color: --add 'H4,1': the beat is neither a number nor a "
                               "note name (a note's letter is A to G)\n") +
                       UsageHint},
        StatusCase{"DeleteZero",
                   {"--delete", "0"},
                   "440,18\r\n",
                   2,
                   std::string("kiln-color: --delete '0': not a record number (1 is the "
                               "first)\n") +
                       UsageHint},
        StatusCase{"TwoModes",
                   {"--list", "--delete", "1"},
                   "440,18\r\n",
                   2,
                   std::string("kiln-color: --list and --delete cannot be used together\n") +
                       UsageHint},
        StatusCase{"UnknownOption",
                   {"--colour"},
                   std::nullopt,
                   2,
                   std::string("kiln-color: unrecognized option '--colour'\n") + UsageHint},
        // A closed standard output: the text had nowhere to go.
        StatusCase{"HelpToClosedOutput", {"--help"}, std::nullopt, 1, WriteError, true},
        StatusCase{"VersionToClosedOutput", {"--version"}, std::nullopt, 1, WriteError, true},
        StatusCase{"ListToClosedOutput", {"--list"}, "440,18\r\n", 1, WriteError, true},
        StatusCase{"MidiToClosedOutput",
                   {"--export", "-", "--type", "midi", "--all"},
                   "440,18\r\n",
                   1,
                   WriteError,
                   true},
        StatusCase{"WavToClosedOutput",
                   {"--export", "-", "--type", "wav", "--all"},
                   "440,18\r\n",
                   1,
                   WriteError,
                   true},
        StatusCase{"FlacToClosedOutput",
                   {"--export", "-", "--type", "flac", "--all"},
                   "440,18\r\n",
                   1,
                   WriteError,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// --list writes as it reads: the records before one that does not read are listed, then the
// browser's error, with the line where that record begins, ends it with status 1.
TEST(List, AFileThatCannotBeReadListsTheRecordsBeforeAndGivesTheBrowsersError) {
    TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", "440,18\r\n300\r\n");
    const Finished finished = run({.arguments = {"--list"}, .folder = folder.path()});
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.out, "1\t440\t18\t0.989\tA4+0\n");
    EXPECT_EQ(finished.err, "kiln-color: SOUND.DTA:2: error 62: input past end\n");
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "440,18\r\n300\r\n");
}

// `kiln-color --list | head -1`: once the reader has gone, the listing ends as GNU programs do,
// by SIGPIPE and without a word, long before the file's end.
TEST(List, AReaderThatGoesEndsItQuietlyBySigpipe) {
    TemporaryFolder folder;
    std::string bytes;
    for (int index = 0; index < 300'000; ++index) {
        bytes += std::to_string(37 + index % 8000) + ",1\r\n";
    }
    write_bytes(folder / "SOUND.DTA", bytes);
    int out_ends[2];
    int err_ends[2];
    ASSERT_EQ(::pipe2(out_ends, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err_ends, O_CLOEXEC), 0);
    const std::string program = kiln_binary("kiln-color");
    const std::string file = (folder / "SOUND.DTA").string();
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGPIPE, SIG_DFL); // as a shell starts it
        ::dup2(out_ends[1], STDOUT_FILENO);
        ::dup2(err_ends[1], STDERR_FILENO);
        ::execl(program.c_str(), program.c_str(), "--list", "--file", file.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out_ends[1]);
    ::close(err_ends[1]);
    char first[64];
    ASSERT_GT(::read(out_ends[0], first, sizeof first), 0);
    EXPECT_TRUE(std::string_view(first, sizeof first).starts_with("1\t37\t1\t0.055\t"));
    ::close(out_ends[0]);
    std::string said;
    char piece[256];
    for (ssize_t count; (count = ::read(err_ends[0], piece, sizeof piece)) > 0;) {
        said.append(piece, static_cast<std::size_t>(count));
    }
    ::close(err_ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    EXPECT_EQ(said, "");
}

// A MIDI file through a pipe is the same bytes as the file: it is made whole before either.
TEST(Export, MidiToStandardOutputIsTheFilesBytes) {
    TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", "440,18\r\n0,0\r\n1000,2.5\r\n");
    const Finished streamed =
        run({.arguments = {"--export", "-", "--type", "midi", "--all"}, .folder = folder.path()});
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_EQ(streamed.err, "");
    const Finished to_file =
        run({.arguments = {"--export", "tones.mid", "--all"}, .folder = folder.path()});
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(streamed.out, read_bytes(folder / "tones.mid"));
    EXPECT_TRUE(streamed.out.starts_with(std::string("MThd\0\0\0\6\0\0\0\1", 12)));
}

// The records of a data file as --list shows them: beat and duration.
std::vector<std::pair<double, double>> listed_records(const std::filesystem::path& folder,
                                                      const std::string& file) {
    const Finished listed = run({.arguments = {"--list", "--file", file}, .folder = folder});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::vector<std::pair<double, double>> records;
    std::istringstream lines(listed.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream columns(line);
        std::string number, beat, duration;
        std::getline(columns, number, '\t');
        std::getline(columns, beat, '\t');
        std::getline(columns, duration, '\t');
        records.emplace_back(std::stod(beat), std::stod(duration));
    }
    return records;
}

// A thousand records of every kind exported as a MIDI file and imported back: every beat
// within a cent of the whole hertz it sounds at, every duration within a millisecond of the
// length it sounds for, rests kept between tones (rests in a row become one; before the first
// tone and after the last a MIDI file has none), a record of no length left out.
TEST(Import, AMidiExportOfAThousandRecordsImportsBackAsItSounds) {
    TemporaryFolder folder;
    std::string records;
    std::uint32_t seed = 2026;
    for (int index = 0; index < 1000; ++index) {
        seed = seed * 1664525 + 1013904223;
        const float beat = index % 7 == 3 || index % 11 == 4 ? 32767.0F
                           : index % 50 == 0                 ? 37.0F
                           : index % 50 == 1                 ? 12911.0F
                                             : 37 + static_cast<float>(seed % 1287400) / 100;
        const float duration = static_cast<float>(seed >> 21) / 97.0F;
        char line[64];
        std::snprintf(line, sizeof line, "%.9g,%.9g\r\n", beat, duration);
        records += line;
    }
    write_bytes(folder / "SOUND.DTA", records);
    const Finished exported =
        run({.arguments = {"--export", "tune.mid", "--all"}, .folder = folder.path()});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const Finished imported =
        run({.arguments = {"--import", "tune.mid", "--file", "back.dta"}, .folder = folder.path()});
    ASSERT_EQ(imported.status, 0) << imported.err;

    // What the program sounds: the whole-hertz beat, the length to 1/32 tick (one at least).
    std::vector<std::pair<double, double>> sounded;
    for (const auto& [beat, duration] : listed_records(folder.path(), "SOUND.DTA")) {
        if (duration == 0) {
            continue;
        }
        const double ticks = std::max(1.0, std::round(duration * 32)) / 32;
        const double hertz = std::nearbyint(static_cast<float>(beat));
        if (hertz == 32767 && (sounded.empty() || sounded.back().first == 32767)) {
            if (!sounded.empty()) {
                sounded.back().second += ticks;
            }
            continue;
        }
        sounded.emplace_back(hertz, ticks);
    }
    if (!sounded.empty() && sounded.back().first == 32767) {
        sounded.pop_back();
    }
    const auto back = listed_records(folder.path(), "back.dta");
    ASSERT_EQ(back.size(), sounded.size());
    std::size_t rests = 0;
    for (std::size_t index = 0; index < back.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_LE(std::abs(back[index].second - sounded[index].second) * 65536 / 1193182, 0.001);
        if (sounded[index].first == 32767) {
            EXPECT_EQ(back[index].first, 32767);
            ++rests;
        } else {
            EXPECT_LT(std::abs(1200 * std::log2(back[index].first / sounded[index].first)), 1);
        }
    }
    EXPECT_GT(rests, 100U);
    EXPECT_EQ(imported.err, "kiln-color: tune.mid: imported " +
                                std::to_string(back.size() - rests) + " tones and " +
                                std::to_string(rests) + " rests\n");
}

// The program run in `folder` with `bytes` on its standard input, as `< FILE` gives them.
Finished run_reading(Run how, const TemporaryFolder& folder, const std::string& bytes) {
    write_bytes(folder / "input", bytes);
    how.folder = folder.path();
    how.standard_input = ::open((folder / "input").c_str(), O_RDONLY | O_CLOEXEC);
    const Finished finished = run(how);
    ::close(how.standard_input);
    return finished;
}

// A tune on standard input, each message under the name the program was called by; an RTTTL
// text on standard output is named "kiln", and reads back as the same records.
TEST(Import, ReadsStandardInputAndSaysSoUnderTheProgramsName) {
    TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", "440,18\r\n");
    const Finished imported =
        run_reading({.arguments = {"--import", "-", "--type", "rtttl"}, .program = "kiln-mono"},
                    folder, "tune:d=8,o=5,b=140:c,d,4p,e.6\n");
    EXPECT_EQ(imported.status, 0);
    EXPECT_EQ(imported.err, "kiln-mono: standard input: imported 3 tones and 1 rest\n");
    const Finished exported =
        run({.arguments = {"--export", "-", "--type", "rtttl", "--record", "2", "--record", "3",
                           "--record", "4", "--record", "5"},
             .folder = folder.path(),
             .program = "kiln-mono"});
    EXPECT_EQ(exported.status, 0);
    EXPECT_TRUE(exported.out.starts_with("kiln:d=")) << exported.out;
    EXPECT_TRUE(exported.err.starts_with("kiln-mono: standard output: tempo ")) << exported.err;
    const Finished reimported =
        run_reading({.arguments = {"--import", "-", "--type", "RTTTL", "--file", "again.dta"}},
                    folder, exported.out);
    EXPECT_EQ(reimported.status, 0) << reimported.err;
    EXPECT_EQ("440,18\r\n" + read_bytes(folder / "again.dta"), read_bytes(folder / "SOUND.DTA"));
}

// What is no tune, or too large to be one, is refused with status 1 and changes nothing.
TEST(Import, RefusesWhatIsNoTuneAndAnEndlessInputAndWritesNothing) {
    TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", "440,18\r\n");
    const Finished refused =
        run_reading({.arguments = {"--import", "-", "--type", "rtttl"}, .program = "kiln-mono"},
                    folder, "tune:d=8:c,d,\n x");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "kiln-mono: standard input: not an RTTTL text: 'x' is not a note (a to "
                           "g, or p) at line 2, column 2\n");
    const int endless = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    const Finished too_large = run({.arguments = {"--import", "-", "--type", "midi"},
                                    .folder = folder.path(),
                                    .standard_input = endless});
    ::close(endless);
    EXPECT_EQ(too_large.status, 1);
    EXPECT_EQ(too_large.err, "kiln-color: standard input: larger than 64 MiB, more than a tune\n");
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "440,18\r\n");
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"SOUND.DTA", "input"}));
}

// A standard input that never ends is waited for until Ctrl-C, which ends the program at once
// by that signal, with nothing written.
TEST(Import, CtrlCEndsTheWaitForStandardInput) {
    TemporaryFolder folder;
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    // The program has begun to read once the pipe is empty again: past its start, in its wait.
    ASSERT_EQ(::write(input[1], "MThd", 4), 4);
    const Finished finished = run({.arguments = {"--import", "-", "--type", "midi"},
                                   .folder = folder.path(),
                                   .interrupt_when =
                                       [&] {
                                           int waiting = 0;
                                           ::ioctl(input[1], FIONREAD, &waiting);
                                           return waiting == 0;
                                       },
                                   .standard_input = input[0]});
    ::close(input[0]);
    ::close(input[1]);
    EXPECT_EQ(finished.signal, SIGINT);
    EXPECT_EQ(finished.err, "");
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{});
}

// `> tones.mid`: the MIDI file goes into the regular file from where the shell's offset stood
// (after what came before it), and leaves the offset after it (for what comes next).
TEST(Export, MidiToStandardOutputThatIsARegularFileGoesWhereItsOffsetStands) {
    TemporaryFolder folder;
    const std::vector<std::string> tones = {"--tone", "440,18", "--tone", "1057,4.5"};
    std::vector<std::string> to_file = {"--export", "file.mid"};
    to_file.insert(to_file.end(), tones.begin(), tones.end());
    ASSERT_EQ(run({.arguments = to_file, .folder = folder.path()}).status, 0);
    const auto redirected = folder / "redirected.mid";
    const int descriptor =
        ::open(redirected.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_EQ(::write(descriptor, "ab", 2), 2);
    std::vector<std::string> to_stream = {"--export", "-", "--type", "midi"};
    to_stream.insert(to_stream.end(), tones.begin(), tones.end());
    const Finished streamed =
        run({.arguments = to_stream, .folder = folder.path(), .standard_output = descriptor});
    ASSERT_EQ(::write(descriptor, "cd", 2), 2);
    ::close(descriptor);
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_EQ(streamed.err, "");
    EXPECT_EQ(read_bytes(redirected), "ab" + read_bytes(folder / "file.mid") + "cd");
}

// Four scripts add 200 tones each into one file at the same moment: every tone is there
// once, each save whole, and the file reads.
TEST(AddRealtime, FourProcessesAddingAtOnceKeepEveryTone) {
    TemporaryFolder folder;
    constexpr int Processes = 4;
    constexpr int TonesEach = 200;
    std::vector<pid_t> adders;
    for (int process = 0; process < Processes; ++process) {
        std::vector<std::string> arguments = {kiln_binary("kiln-color")};
        for (int tone = 0; tone < TonesEach; ++tone) {
            arguments.push_back("--add");
            // Each tone tells who added it: the beat its process, the duration its turn.
            arguments.push_back(std::to_string(100 + process) + "," + std::to_string(tone + 1));
        }
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (std::string& argument : arguments) {
                argv.push_back(argument.data());
            }
            argv.push_back(nullptr);
            const int null_output = ::open("/dev/null", O_WRONLY);
            dup2(null_output, STDOUT_FILENO);
            if (chdir(folder.path().c_str()) != 0) {
                _exit(126);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        adders.push_back(pid);
    }
    for (const pid_t pid : adders) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const Finished listed = run({.arguments = {"--list"}, .folder = folder.path()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::map<std::string, int> seen;
    std::map<int, int> last_turn; // each process's tones come in its own order
    std::istringstream lines(listed.out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        std::istringstream columns(line);
        std::string number, beat, duration;
        std::getline(columns, number, '\t');
        std::getline(columns, beat, '\t');
        std::getline(columns, duration, '\t');
        EXPECT_EQ(number, std::to_string(++count));
        ++seen[beat + "," + duration];
        const int process = std::stoi(beat) - 100;
        EXPECT_GT(std::stoi(duration), last_turn[process]) << line;
        last_turn[process] = std::stoi(duration);
    }
    EXPECT_EQ(count, Processes * TonesEach);
    for (int process = 0; process < Processes; ++process) {
        for (int tone = 1; tone <= TonesEach; ++tone) {
            EXPECT_EQ(seen[std::to_string(100 + process) + "," + std::to_string(tone)], 1)
                << process << " " << tone;
        }
    }
}

// The file named as given, and the line where the record that cannot be read begins.
TEST(CommandLineErrors, AMalformedDataFileIsReportedWithItsLineNumber) {
    TemporaryFolder folder;
    write_bytes(folder / "tones.dta", "440,5\r\n300,2\r\n700\r\n");
    const Finished finished =
        run({.arguments = {"--export", "out.wav", "--all", "--file", "tones.dta"},
             .folder = folder.path()});
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.err, "kiln-color: tones.dta:3: error 62: input past end\n");
}

TEST(Export, AWriteThatFailsPartWayLeavesNoHalfFile) {
    // A file size limit of 64 KiB cuts a 5-second export off at about a third of a second.
    TemporaryFolder folder;
    const Finished finished = run({.arguments = {"--export", "long.wav", "--tone", "440,91"},
                                   .folder = folder.path(),
                                   .file_size_limit = 64 * 1024});
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.err, "kiln-color: long.wav: writing failed: File too large\n");
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{});
}

TEST(Export, CtrlCStopsItAndLeavesNothingAndNoBarUnlessOnATerminal) {
    // The longest tone there is would take hours to render: the export is interrupted once its
    // temporary file has appeared.
    TemporaryFolder folder;
    const Finished finished =
        run({.arguments = {"--export", "long.flac", "--tone", "440,67108864"},
             .folder = folder.path(),
             .interrupt_when = [&] { return !names_in(folder.path()).empty(); }});
    EXPECT_EQ(finished.signal, SIGINT);
    EXPECT_EQ(finished.err, "");
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{});
}

TEST(Export, ShowsAProgressBarOnATerminalWhenItTakesAWhile) {
    SessionOptions options = options_for("kiln-color");
    options.arguments = {"--export", "long.wav", "--tone", "440,67108864"};
    options.stdin_is_terminal = false;
    PtySession session(options);
    ASSERT_TRUE(session.wait_for_text(1, 1, "exporting long.wav ["));
    ASSERT_TRUE(session.wait_until(
        [](const PtySession& s) { return s.row_text(1).find("] 0%") != std::string::npos; }));
    session.send_signal(SIGINT);
    EXPECT_EQ(session.wait_for_exit(), killed_by(SIGINT));
    // The bar is wiped off its line again.
    EXPECT_EQ(session.row_text(1).find_first_not_of(' '), std::string::npos) << session.row_text(1);
    EXPECT_EQ(names_in(session.working_directory()), std::set<std::string>{});

    // A short export is over before a bar would help.
    options.arguments = {"--export", "short.wav", "--tone", "440,18"};
    PtySession quick(options);
    EXPECT_EQ(quick.wait_for_exit(), (Exit{.exited = true, .code = 0}));
    EXPECT_EQ(quick.output(), "");
    EXPECT_EQ(names_in(quick.working_directory()), std::set<std::string>{"short.wav"});
}

// The samples sox decodes from `input` of `type`, read from a pipe as a player in a pipeline
// reads them (no seeking back to a header), as 16-bit raw bytes; and what sox said.
struct Decoded {
    int status = -1;
    std::string samples;
    std::string said;
};

Decoded decoded_by_sox(const std::filesystem::path& input, const std::string& type,
                       const TemporaryFolder& folder) {
    const auto raw = folder / ("decoded-" + type + ".raw");
    const auto said = folder / ("sox-" + type + ".txt");
    const std::string command = "cat '" + input.string() + "' | sox -V2 -t " + type +
                                " - -t raw -e signed -b 16 '" + raw.string() + "' 2> '" +
                                said.string() + "'";
    Decoded decoded;
    decoded.status = std::system(command.c_str());
    decoded.samples = std::filesystem::exists(raw) ? read_bytes(raw) : "";
    decoded.said = read_bytes(said);
    return decoded;
}

// "--export -" writes to a pipe: FLAC and Ogg through libsndfile, WAV with its header first;
// a reader in the pipeline gets exactly the samples of the file export, without a warning.
TEST(Export, ToStandardOutputStreamsWhatAPlayerInAPipeReadsToTheEnd) {
    TemporaryFolder folder;
    const std::vector<std::string> tones = {"--tone",   "440,18", "--tone",
                                            "1057,4.5", "--rate", "22050"};
    for (const std::string type : {"wav", "flac", "ogg"}) {
        std::vector<std::string> to_file = {"--export", "file." + type};
        to_file.insert(to_file.end(), tones.begin(), tones.end());
        ASSERT_EQ(run({.arguments = to_file, .folder = folder.path()}).status, 0) << type;
        std::vector<std::string> to_stream = {"--export", "-", "--type", type};
        to_stream.insert(to_stream.end(), tones.begin(), tones.end());
        const Finished streamed = run({.arguments = to_stream, .folder = folder.path()});
        ASSERT_EQ(streamed.status, 0) << type << ": " << streamed.err;
        EXPECT_EQ(streamed.err, "") << type;
        write_bytes(folder / ("streamed." + type), streamed.out);

        const Decoded from_stream = decoded_by_sox(folder / ("streamed." + type), type, folder);
        EXPECT_EQ(from_stream.status, 0) << type << ": " << from_stream.said;
        EXPECT_EQ(from_stream.said, "") << type;
        const Decoded from_file = decoded_by_sox(folder / ("file." + type), type, folder);
        ASSERT_EQ(from_file.status, 0) << type << ": " << from_file.said;
        // 18 + 4.5 ticks at 22050 Hz: about 27250 samples of two bytes.
        EXPECT_GT(from_file.samples.size(), 54000u) << type;
        EXPECT_EQ(from_stream.samples, from_file.samples) << type;
    }
    // The WAV stream states its length: it is the file's bytes exactly.
    EXPECT_EQ(read_bytes(folder / "streamed.wav"), read_bytes(folder / "file.wav"));
}

// What libsndfile reads back from an audio file: its sample count as its header states it
// (SF_COUNT_MAX where the header does not), and its samples.
struct ReadBack {
    sf_count_t frames = -1;
    std::vector<short> samples;
};

ReadBack read_with_libsndfile(const std::string& bytes, const TemporaryFolder& folder) {
    const auto path = folder / "read-back";
    write_bytes(path, bytes);
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ReadBack read;
    if (file == nullptr) {
        return read;
    }
    read.frames = info.frames;
    short block[4096];
    for (sf_count_t got; (got = sf_read_short(file, block, 4096)) > 0;) {
        read.samples.insert(read.samples.end(), block, block + got);
    }
    sf_close(file);
    return read;
}

// `> tones.flac`: standard output is a regular file, which takes the export as a file export
// is written, its length in its header, from where the shell's offset stood (after what came
// before it), and leaves the offset after it (for what comes next).
TEST(Export, ToStandardOutputThatIsARegularFileStatesTheLength) {
    TemporaryFolder folder;
    const std::vector<std::string> tones = {"--tone",   "440,18", "--tone",
                                            "1057,4.5", "--rate", "22050"};
    for (const std::string type : {"wav", "flac"}) {
        std::vector<std::string> to_file = {"--export", "file." + type};
        to_file.insert(to_file.end(), tones.begin(), tones.end());
        ASSERT_EQ(run({.arguments = to_file, .folder = folder.path()}).status, 0) << type;
        const std::string exported = read_bytes(folder / ("file." + type));

        const auto redirected = folder / ("redirected." + type);
        const int descriptor =
            ::open(redirected.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_EQ(::write(descriptor, "ab", 2), 2);
        std::vector<std::string> to_stream = {"--export", "-", "--type", type};
        to_stream.insert(to_stream.end(), tones.begin(), tones.end());
        const Finished streamed =
            run({.arguments = to_stream, .folder = folder.path(), .standard_output = descriptor});
        ASSERT_EQ(::write(descriptor, "cd", 2), 2);
        ::close(descriptor);
        ASSERT_EQ(streamed.status, 0) << type << ": " << streamed.err;
        EXPECT_EQ(streamed.err, "") << type;

        const std::string bytes = read_bytes(redirected);
        ASSERT_GT(bytes.size(), 4u) << type;
        EXPECT_EQ(bytes.substr(0, 2), "ab") << type;
        EXPECT_EQ(bytes.substr(bytes.size() - 2), "cd") << type;
        const std::string audio = bytes.substr(2, bytes.size() - 4);
        EXPECT_TRUE(audio == exported) << type << ": not the bytes of the file export";
        const ReadBack from_stream = read_with_libsndfile(audio, folder);
        const ReadBack from_file = read_with_libsndfile(exported, folder);
        // 18 + 4.5 ticks at 22050 Hz: about 27250 samples.
        EXPECT_GT(from_file.frames, 27000) << type;
        EXPECT_EQ(from_stream.frames, from_file.frames) << type;
        EXPECT_EQ(from_stream.samples.size(), static_cast<std::size_t>(from_file.frames)) << type;
        EXPECT_EQ(from_stream.samples, from_file.samples) << type;
    }
}

TEST(Export, ToStandardOutputRefusesATerminal) {
    for (const std::string type : {"wav", "midi"}) {
        SessionOptions options = options_for("kiln-color");
        options.arguments = {"--export", "-", "--type", type, "--tone", "440,18"};
        PtySession session(options);
        EXPECT_EQ(session.wait_for_exit(), (Exit{.exited = true, .code = 1})) << type;
        EXPECT_EQ(session.output(),
                  "kiln-color: standard output is a terminal; redirect it to a file or a pipe\r\n")
            << type;
        EXPECT_EQ(names_in(session.working_directory()), std::set<std::string>{}) << type;
    }
}

TEST(PlayRealtime, TheSoundOutputRecordsTheRecordsBackToBack) {
    // Tones at and above half the output's 48 kHz sound as silence and part the others.
    struct Record {
        int beat;
        double ticks;
    };
    const std::vector<Record> records = {{523, 4}, {30000, 2}, {1057, 3.5}, {24000, 2}, {2093, 5}};
    TemporaryFolder folder;
    std::string lines;
    for (const Record& record : records) {
        lines += std::to_string(record.beat) + "," + std::to_string(record.ticks) + "\r\n";
    }
    write_bytes(folder / "tones.dta", lines);
    const std::string recording = (folder / "sound.raw").string();
    const Finished finished = run({.arguments = {"--play", "--all", "--file", "tones.dta"},
                                   .folder = folder.path(),
                                   .environment = recording_to(recording)});
    ASSERT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.err, "");

    constexpr double RateHz = 48000;
    const std::vector<float> samples = test::read_raw_s16(recording);
    const auto tones = test::find_tones(samples, RateHz);
    ASSERT_EQ(tones.size(), 3u);
    double start_ticks = 0;
    std::size_t found = 0;
    for (const Record& record : records) {
        if (2 * record.beat < RateHz) {
            const test::RecordedTone& tone = tones[found];
            EXPECT_NEAR(tone.frequency_hz, record.beat, 0.1) << record.beat;
            EXPECT_NEAR(tone.length_samples, test::samples_of_ticks(record.ticks, RateHz), 1.5)
                << record.beat;
            EXPECT_NEAR(tone.start_sample - tones[0].start_sample,
                        test::samples_of_ticks(start_ticks, RateHz), 1.5)
                << record.beat;
            ++found;
        }
        start_ticks += record.ticks;
    }
}

TEST(Play, WithoutASoundDeviceSaysSoOnceAtTheEndAndStillTakesTheTonesTime) {
    TemporaryFolder folder;
    const Finished finished = run({.arguments = {"--play", "--tone", "440,9", "--tone", "880,9.5"},
                                   .folder = folder.path(),
                                   .environment = NoSoundDevice});
    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.err.rfind(SoundUnavailable, 0), 0u) << finished.err;
    EXPECT_EQ(finished.err.find('\n'), finished.err.size() - 1) << finished.err;
    EXPECT_LE(finished.err.size() - 1, 79u) << "fits an 80-column terminal";
    EXPECT_GE(finished.seconds, 18.5 * 65536 / 1193182);
}

TEST(Play, CtrlCStopsAtOnce) {
    TemporaryFolder folder;
    const std::string recording = (folder / "sound.raw").string();
    SessionOptions options = options_for("kiln-color");
    options.arguments = {"--play", "--tone", "440,1000"}; // 55 seconds
    for (const auto& [name, value] : recording_to(recording)) {
        options.environment[name] = value;
    }
    PtySession session(options);
    // Playing: the tone's first samples have reached the device.
    ASSERT_TRUE(session.wait_until([&](const PtySession&) {
        std::error_code error;
        return std::filesystem::file_size(recording, error) > 4800 && !error;
    }));
    session.send("\x03");
    EXPECT_EQ(session.wait_for_exit(2s), killed_by(SIGINT));
}

// ALSA's null device takes any amount at once; the output paces itself by the program's clock
// rather than spinning (this one measures real time).
TEST(PlayRealtime, OnADeviceThatNeverBlocksTakesTheTonesTimeAndLittleProcessor) {
    TemporaryFolder folder;
    const Finished finished = run({.arguments = {"--play", "--tone", "440,18.2"}, // 1 s
                                   .folder = folder.path(),
                                   .environment = {{"AUDIODEV", "null"}}});
    ASSERT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.err, "");
    EXPECT_GE(finished.seconds, 18.2 * 65536 / 1193182);
    EXPECT_LT(finished.seconds, 1.5);
    EXPECT_LT(finished.cpu_seconds, 0.2);
}

} // namespace
} // namespace kiln::e2e
