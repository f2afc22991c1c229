// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Records of a data file exported to audio files and read back with libsndfile.
#include "app/commands/commands.h"
#include "app/commands/messages.h"
#include "data/number_forms.h"
#include "platform/files/atomic_file.h"
#include "platform/files/folder_entry.h"
#include "platform/sound/synthesizer.h"
#include "tests/platform/files/sound_file_test_support.h"
#include "tests/support/recording_analysis.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kiln::app {
namespace {

using data::test::names_in;
using data::test::read_bytes;
using data::test::TemporaryFolder;
using data::test::write_bytes;

// Exports records to WAV, FLAC and Ogg Vorbis and measures the sound that libsndfile reads back,
// then checks what an export does to the files around it. The tests write a small data file into a
// temporary folder, fill in the options, pass the result of select_tones to export_tones and look
// at the output or at the folder's listing. Expected lengths come from exact_samples, which turns
// ticks into samples. The interruption test also sets a process-wide flag, which it has to clear
// again.
struct AudioFileContents {
    int format = 0; // libsndfile's major and minor format
    int sample_rate_hz = 0;
    int channels = 0;
    std::vector<float> samples; // scaled to -1 .. 1
};

// A file that cannot be opened is recorded as a failure and gives empty contents, so the caller's
// own checks fail too instead of the test crashing.
AudioFileContents read_audio_file(const std::filesystem::path& path) {
    SF_INFO info{};
    // sf_open requires the format field to be zero when reading, except for raw files, hence the
    // cleared struct.
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return {};
    }
    AudioFileContents contents{info.format, info.samplerate, info.channels, {}};
    // The buffer is sized in samples, frames times channels, while sf_readf_float below counts in
    // frames. The two differ as soon as there is more than one channel.
    contents.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(file, contents.samples.data(), info.frames), info.frames);
    sf_close(file);
    return contents;
}

CommandOptions export_options(const TemporaryFolder& folder, const std::string& output) {
    CommandOptions options;
    options.mode = CommandOptions::Mode::Export;
    options.data_file = folder / "tones.dta";
    options.output = folder / output;
    options.format = *audio_file::format_for_name(output);
    options.all = true;
    return options;
}

// A tick is 65536 counts of a 1193182 Hz clock. At 48000 Hz one tick is about 2636.42 samples; the
// fraction is kept, so that callers round only where the export is expected to.
double exact_samples(double ticks, int rate_hz) {
    return ticks * 65536 / 1193182 * rate_hz;
}

struct FileCase {
    const char* output;
    int rate_hz;
    int format; // what libsndfile reads back
    bool lossy;
    friend void PrintTo(const FileCase& c, std::ostream* out) { *out << c.output; }
};

class ExportedFile : public testing::TestWithParam<FileCase> {};

TEST_P(ExportedFile, HoldsEachRecordAtItsPitchLengthAndLevelAndSilenceAtHalfTheRate) {
    const FileCase& file_case = GetParam();
    const int rate = file_case.rate_hz;
    // Tones parted by tones at and above half the rate, which come out as silence, so that
    // each can be measured on its own.
    struct Record {
        int beat;
        double ticks;
    };
    const std::vector<Record> records = {
        {440, 5}, {rate / 2, 2}, {1057, 4.5}, {rate / 2 + 1500, 2}, {3001, 3}};
    TemporaryFolder folder;
    std::string lines;
    for (const Record& record : records) {
        lines += std::to_string(record.beat) + "," + data::file_form(record.ticks) + "\r\n";
    }
    write_bytes(folder / "tones.dta", lines);
    CommandOptions options = export_options(folder, file_case.output);
    options.rate_hz = rate;
    export_tones(options, select_tones(options), nullptr);

    const AudioFileContents contents = read_audio_file(folder / file_case.output);
    EXPECT_EQ(contents.format, file_case.format);
    EXPECT_EQ(contents.sample_rate_hz, rate);
    EXPECT_EQ(contents.channels, 1);
    double total_ticks = 0;
    for (const Record& record : records) {
        total_ticks += record.ticks;
    }
    EXPECT_EQ(static_cast<double>(contents.samples.size()),
              std::ceil(exact_samples(total_ticks, rate)));

    const auto tones = test::find_tones(contents.samples, rate);
    ASSERT_EQ(tones.size(), 3u);
    double start_ticks = 0;
    std::size_t found = 0;
    for (const Record& record : records) {
        const double start = exact_samples(start_ticks, rate);
        const double length = exact_samples(record.ticks, rate);
        start_ticks += record.ticks;
        if (2 * record.beat >= rate) {
            // Past the band-limited steps of the tones either side: nothing at all. (A lossy
            // coder smears those steps over a few hundred samples, and leaves a little noise.)
            const long margin = file_case.lossy ? 256 : 20;
            const auto first = contents.samples.begin() + static_cast<long>(start) + margin;
            const auto last = contents.samples.begin() + static_cast<long>(start + length) - margin;
            float loudest = 0;
            for (auto sample = first; sample != last; ++sample) {
                loudest = std::max(loudest, std::abs(*sample));
            }
            EXPECT_LE(loudest, file_case.lossy ? 0.01f : 0.0f) << "beat " << record.beat;
            continue;
        }
        // A lossy file keeps the pitch but blurs the edges a little.
        const test::RecordedTone& tone = tones[found++];
        EXPECT_NEAR(tone.frequency_hz, record.beat, file_case.lossy ? 0.5 : 0.05)
            << "beat " << record.beat;
        EXPECT_NEAR(tone.start_sample, start, file_case.lossy ? 3.0 : 1.0)
            << "beat " << record.beat;
        EXPECT_NEAR(tone.length_samples, length, file_case.lossy ? 3.0 : 1.0)
            << "beat " << record.beat;
        // The level of the sound output: the plateaus of the square wave at its amplitude (the
        // ripple of the band-limited wave moves the middle magnitude a little off it at higher
        // pitches, by 1.2% at 3 kHz and 44.1 kHz).
        std::vector<float> magnitudes;
        for (auto n = static_cast<std::size_t>(start) + 64;
             n < static_cast<std::size_t>(start + length) - 64; ++n) {
            magnitudes.push_back(std::abs(contents.samples[n]));
        }
        std::nth_element(magnitudes.begin(), magnitudes.begin() + magnitudes.size() / 2,
                         magnitudes.end());
        EXPECT_NEAR(magnitudes[magnitudes.size() / 2] / platform::SquareWaveSynthesizer::Amplitude,
                    1.0, file_case.lossy ? 0.05 : 0.02)
            << "beat " << record.beat;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ExportedFile,
    testing::Values(FileCase{"tones.wav", 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
                    FileCase{"tones.flac", 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
                    FileCase{"Tones.OGG", 22050, SF_FORMAT_OGG | SF_FORMAT_VORBIS, true}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so the part after
        // the dot is used: wav, flac and OGG.
        const std::string name = info.param.output;
        return name.substr(name.find('.') + 1);
    });

TEST(Export, RecordsPickedComeInTheOrderGivenAndDurationZeroSoundsNothing) {
    TemporaryFolder folder;
    write_bytes(folder / "tones.dta", "440,3\r\n1000,0\r\n2000,2\r\n");
    CommandOptions options = export_options(folder, "picked.wav");
    options.all = false;
    options.records = {3, 2, 1, 3};
    export_tones(options, select_tones(options), nullptr);
    const AudioFileContents contents = read_audio_file(folder / "picked.wav");
    EXPECT_EQ(static_cast<double>(contents.samples.size()),
              std::ceil(exact_samples(2 + 3 + 2, 48000)));
    // 2000 Hz, 440 Hz and 2000 Hz back to back: one stretch of sound, its pitch changing where
    // the second tone begins.
    const auto tones = test::find_tones(contents.samples, 48000);
    ASSERT_EQ(tones.size(), 1u);
    const auto crossings_per_second = [&](double from_ticks, double to_ticks) {
        const auto first = static_cast<std::size_t>(exact_samples(from_ticks, 48000)) + 64;
        const auto last = static_cast<std::size_t>(exact_samples(to_ticks, 48000)) - 64;
        int crossings = 0;
        for (std::size_t n = first + 1; n < last; ++n) {
            crossings += (contents.samples[n - 1] < 0) != (contents.samples[n] < 0);
        }
        return crossings / 2.0 / (static_cast<double>(last - first) / 48000);
    };
    EXPECT_NEAR(crossings_per_second(0, 2), 2000, 30);
    EXPECT_NEAR(crossings_per_second(2, 5), 440, 30);
    EXPECT_NEAR(crossings_per_second(5, 7), 2000, 30);
}

// A rest is silence at every rate, also where half the rate is above its beat: the tones
// either side are all there is.
TEST(Export, ARestIsSilentAtEveryRate) {
    TemporaryFolder folder;
    write_bytes(folder / "tones.dta", "440,3\r\n32767,4\r\n1000,2\r\n");
    for (const int rate : {8000, 48000, 96000, 192000}) {
        SCOPED_TRACE(rate);
        CommandOptions options = export_options(folder, "rest.wav");
        options.rate_hz = rate;
        options.force = true;
        export_tones(options, select_tones(options), nullptr);
        const AudioFileContents contents = read_audio_file(folder / "rest.wav");
        // Past the band-limited steps of the tones either side: nothing at all.
        const auto first = static_cast<long>(exact_samples(3, rate)) + 20;
        const auto last = static_cast<long>(exact_samples(7, rate)) - 20;
        EXPECT_TRUE(std::all_of(contents.samples.begin() + first, contents.samples.begin() + last,
                                [](float sample) { return sample == 0.0F; }));
        EXPECT_EQ(test::find_tones(contents.samples, rate).size(), 2U);
    }
}

TEST(Export, AnInterruptedExportLeavesNeitherTheFileNorATemporaryOne) {
    TemporaryFolder folder;
    write_bytes(folder / "tones.dta", "440,18\r\n");
    write_bytes(folder / "old.wav", "what was there");
    CommandOptions options = export_options(folder, "old.wav");
    options.force = true;
    const ToneList tones = select_tones(options);
    note_interruption(SIGINT);
    EXPECT_THROW(export_tones(options, tones, nullptr), Interrupted);
    pending_interruption = 0;
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"old.wav", "tones.dta"}));
    EXPECT_EQ(read_bytes(folder / "old.wav"), "what was there");
}

TEST(Export, ReplacesAnExistingFileOnlyWhenToldTo) {
    TemporaryFolder folder;
    write_bytes(folder / "tones.dta", "440,1\r\n");
    write_bytes(folder / "out.flac", "mine");
    CommandOptions options = export_options(folder, "out.flac");
    try {
        export_tones(options, select_tones(options), nullptr);
        ADD_FAILURE() << "replaced without --force";
    } catch (const CommandFailure& failure) {
        EXPECT_EQ(failure.status, 1);
        EXPECT_EQ(failure.message,
                  options.output.string() + ": the file exists (--force replaces it)");
    }
    EXPECT_EQ(read_bytes(folder / "out.flac"), "mine");
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"out.flac", "tones.dta"}));

    options.force = true;
    export_tones(options, select_tones(options), nullptr);
    EXPECT_EQ(read_audio_file(folder / "out.flac").samples.size(), 2637u);
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"out.flac", "tones.dta"}));
}

TEST(Export, RefusesToWriteOverTheDataFileItsTonesComeFrom) {
    TemporaryFolder folder;
    write_bytes(folder / "tones.wav", "440,1\r\n");
    ASSERT_EQ(::link((folder / "tones.wav").c_str(), (folder / "again.wav").c_str()), 0);
    for (const char* output : {"tones.wav", "again.wav"}) {
        CommandOptions options = export_options(folder, output);
        options.data_file = folder / "tones.wav";
        options.force = true;
        try {
            export_tones(options, select_tones(options), nullptr);
            ADD_FAILURE() << output << " replaced";
        } catch (const CommandFailure& failure) {
            EXPECT_EQ(failure.status, 1);
            EXPECT_EQ(failure.message, options.output.string() + ": it is the data file " +
                                           options.data_file->string());
        }
    }
    EXPECT_EQ(read_bytes(folder / "tones.wav"), "440,1\r\n");
}

// The file lookup finds SOUND.DTA in any letter case first, so an export by any such name
// beside the data file would hide its records: refused as the data file itself is, with
// --force or not, also when the data file is not there under that name yet.
TEST(Export, RefusesEveryNameTheDataFilesLookupWouldFind) {
    TemporaryFolder folder;
    write_bytes(folder / "sound.dta", "440,1\r\n880,2\r\n");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    std::filesystem::create_symlink("SOUND.DTA", "link.wav");
    for (const char* output : {"SOUND.DTA", "Sound.Dta", "sound.dta", "link.wav"}) {
        CommandOptions options = export_options(folder, "x.wav");
        options.data_file.reset();
        options.output = output;
        options.force = true;
        try {
            export_tones(options, select_tones(options), nullptr);
            ADD_FAILURE() << output << " written";
        } catch (const CommandFailure& failure) {
            EXPECT_EQ(failure.status, 1) << output;
            EXPECT_NE(failure.message.find("it is the data file"), std::string::npos) << output;
        }
    }
    std::filesystem::current_path(before);
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"link.wav", "sound.dta"}));
    EXPECT_EQ(read_bytes(folder / "sound.dta"), "440,1\r\n880,2\r\n");
}

// A FIFO made at `path`, its reading end opened at once without waiting, so that a writer
// can open it; a short export fits in the pipe whole, and an export that replaced the FIFO
// instead leaves the reader with nothing rather than waiting forever.
int reading_end_of_a_new_pipe(const std::filesystem::path& path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

std::string what_came_through(int reader) {
    std::string bytes;
    char piece[4096];
    for (ssize_t got; (got = ::read(reader, piece, sizeof piece)) > 0;) {
        bytes.append(piece, static_cast<std::size_t>(got));
    }
    ::close(reader);
    return bytes;
}

// What is not a regular file is written into, as every tool writes into it, and never
// replaced; a link is followed, the file it leads to replaced and the link kept.
TEST(Export, WritesIntoAPipeADeviceAndASocketAndThroughALink) {
    TemporaryFolder folder;
    write_bytes(folder / "tones.dta", "440,1\r\n");
    // A pipe: the reader gets the whole audio file.
    const int reader = reading_end_of_a_new_pipe(folder / "pipe.wav");
    CommandOptions options = export_options(folder, "pipe.wav");
    export_tones(options, select_tones(options), nullptr);
    write_bytes(folder / "heard.wav", what_came_through(reader));
    EXPECT_EQ(read_audio_file(folder / "heard.wav").samples.size(), 2637u);
    EXPECT_TRUE(std::filesystem::is_fifo(folder / "pipe.wav"));

    // A device made here (the one /dev/null is), with --force too: still a device.
    if (::mknod((folder / "device.wav").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        EXPECT_EQ(errno, EPERM) << "only a missing privilege may keep the device from being made";
    } else {
        options = export_options(folder, "device.wav");
        options.force = true;
        export_tones(options, select_tones(options), nullptr);
        EXPECT_TRUE(std::filesystem::is_character_file(folder / "device.wav"));
    }

    // A socket that listens: the peer gets the whole audio file.
    const std::filesystem::path socket_path = folder / "socket.wav";
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 1), 0);
    std::string received;
    std::thread peer([&] {
        const int connection = ::accept(listening, nullptr, nullptr);
        char piece[4096];
        for (ssize_t got; (got = ::read(connection, piece, sizeof piece)) > 0;) {
            received.append(piece, static_cast<std::size_t>(got));
        }
        ::close(connection);
    });
    options = export_options(folder, "socket.wav");
    export_tones(options, select_tones(options), nullptr);
    peer.join();
    ::close(listening);
    write_bytes(folder / "received.wav", received);
    EXPECT_EQ(read_audio_file(folder / "received.wav").samples.size(), 2637u);
    EXPECT_TRUE(std::filesystem::is_socket(socket_path));

    // A link to a file: that file replaced with --force only, the link kept.
    write_bytes(folder / "real.wav", "mine");
    std::filesystem::create_symlink("real.wav", folder / "link.wav");
    options = export_options(folder, "link.wav");
    EXPECT_THROW(export_tones(options, select_tones(options), nullptr), CommandFailure);
    EXPECT_EQ(read_bytes(folder / "real.wav"), "mine");
    options.force = true;
    export_tones(options, select_tones(options), nullptr);
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.wav"));
    EXPECT_EQ(read_audio_file(folder / "real.wav").samples.size(), 2637u);
}

// The MIDI file of an export goes the same ways: into a pipe as it is, and never over a
// device, even with --force.
TEST(Export, AMidiFileGoesIntoAPipeAndNeverOverADevice) {
    TemporaryFolder folder;
    write_bytes(folder / "tones.dta", "440,1\r\n");
    const int reader = reading_end_of_a_new_pipe(folder / "pipe.mid");
    CommandOptions options = export_options(folder, "x.wav");
    options.tune = TuneForm::Midi;
    options.output = folder / "pipe.mid";
    export_tones(options, select_tones(options), nullptr);
    const std::string heard = what_came_through(reader);
    EXPECT_TRUE(heard.starts_with("MThd")) << heard.size() << " bytes";
    EXPECT_TRUE(std::filesystem::is_fifo(folder / "pipe.mid"));
    if (::mknod((folder / "device.mid").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        EXPECT_EQ(errno, EPERM) << "only a missing privilege may keep the device from being made";
        return;
    }
    options.output = folder / "device.mid";
    options.force = true;
    export_tones(options, select_tones(options), nullptr);
    EXPECT_TRUE(std::filesystem::is_character_file(folder / "device.mid"));
}

// An ordinary user cannot make a file in /dev, and needs none to write into /dev/null or
// /dev/stdout.
TEST(Export, AnOrdinaryUserExportsToDevNullAndToStandardOutputByName) {
    TemporaryFolder folder;
    write_bytes(folder / "tones.dta", "440,1\r\n");
    const pid_t child = ::fork();
    if (child == 0) {
        // The user's own pipe on standard output, as a shell would give it.
        int pipe_ends[2];
        if (!data::test::drop_privileges() || ::pipe(pipe_ends) != 0) {
            ::_exit(data::test::ChildCannotBeSetUp);
        }
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        ::close(pipe_ends[1]);
        std::string heard;
        std::thread reader([&] {
            char piece[4096];
            for (ssize_t got; (got = ::read(pipe_ends[0], piece, sizeof piece)) > 0;) {
                heard.append(piece, static_cast<std::size_t>(got));
            }
        });
        int failed = 0;
        for (const char* output : {"/dev/null", "/dev/stdout"}) {
            CommandOptions options = export_options(folder, "x.wav");
            options.output = output;
            try {
                export_tones(options, select_tones(options), nullptr);
            } catch (const CommandFailure& failure) {
                std::fprintf(stderr, "%s: %s\n", output, failure.message.c_str());
                ++failed;
            }
        }
        ::close(STDOUT_FILENO);
        reader.join();
        write_bytes(folder / "heard.wav", heard);
        ::_exit(failed);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == data::test::ChildCannotBeSetUp) {
        GTEST_SKIP() << "cannot run a child as an ordinary user here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_audio_file(folder / "heard.wav").samples.size(), 2637u);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// However long the file's name, the temporary file beside it fits in a name; and one a
// killed export left behind is taken over by the next export to that name.
TEST(Export, ANameOfTwoHundredAndFiftyFourBytesIsExportedAndItsLeftoverTemporaryGoes) {
    TemporaryFolder folder;
    write_bytes(folder / "tones.dta", "440,1\r\n");
    const std::string name = std::string(250, 'w') + ".wav";
    CommandOptions options = export_options(folder, name);
    // A first export killed before its rename: its temporary file stays.
    const pid_t killed = ::fork();
    if (killed == 0) {
        const files::FolderEntry place = files::resolve(folder / name);
        files::AtomicFile output(place.folder.fd(), place.name, 0666);
        ::_exit(output.error() == 0 && output.write("half an export") == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(killed, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(names_in(folder.path()).size(), 2u);
    export_tones(options, select_tones(options), nullptr);
    EXPECT_EQ(read_audio_file(folder / name).samples.size(), 2637u);
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{name, "tones.dta"}));
}

// Another process keeps swapping the link the export goes through between a file of its own
// and the data file: the export writes the one or refuses, and the data file never changes,
// the MIDI file and the audio file alike.
TEST(ExportRealtime, ALinkSwappedInALoopNeverLeadsAnExportOverTheDataFile) {
    TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", "440,1\r\n");
    std::filesystem::create_directory(folder / "out");
    const pid_t swapper = ::fork();
    if (swapper == 0) {
        const std::string out = (folder / "out").string();
        for (unsigned round = 0;; ++round) {
            const std::string link = out + "/.next";
            std::error_code ignored;
            if (::symlink(round % 2 == 0 ? "decoy.wav" : "../SOUND.DTA", link.c_str()) == 0) {
                std::filesystem::rename(link, out + "/x.wav", ignored);
            }
        }
    }
    // The exports begin once the link stands there: before, a link appearing where there was no
    // file is refused as not a regular file, which is not the race this test is about.
    while (!std::filesystem::is_symlink(folder / "out" / "x.wav")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int written = 0;
    int refused = 0;
    for (int run = 0; run < 300; ++run) {
        CommandOptions options = export_options(folder, "x.wav");
        options.data_file = folder / "SOUND.DTA";
        options.output = folder / "out" / "x.wav";
        options.force = true;
        options.tune = run % 2 == 0 ? std::optional(TuneForm::Midi) : std::nullopt;
        try {
            export_tones(options, select_tones(options), nullptr);
            ++written;
        } catch (const CommandFailure& failure) {
            EXPECT_NE(failure.message.find("it is the data file"), std::string::npos)
                << failure.message;
            ++refused;
        }
    }
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "440,1\r\n");
    EXPECT_TRUE(
        std::filesystem::is_regular_file(std::filesystem::symlink_status(folder / "SOUND.DTA")));
    std::printf("%d exports written through the link, %d refused\n", written, refused);
    EXPECT_GT(written, 0);
    EXPECT_GT(refused, 0);
}

#ifdef KILN_PROGRAM
// The program run in `folder` with `arguments`, its standard error on a pipe, its standard
// output `output` when one is given.
struct Running {
    pid_t pid = -1;
    int said = -1;
};

Running start_in(const std::filesystem::path& folder, std::vector<std::string> arguments,
                 int output = -1) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        ::dup2(pipe_ends[1], STDERR_FILENO);
        if (output >= 0) {
            ::dup2(output, STDOUT_FILENO);
        }
        if (::chdir(folder.c_str()) == 0) {
            ::execv(argv[0], argv.data());
        }
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    return {child, pipe_ends[0]};
}

// What the program said on standard error until it said `wanted`, or until it ended.
std::string said_until(const Running& running, const std::string& wanted) {
    std::string said;
    char piece[512];
    for (ssize_t got; said.find(wanted) == std::string::npos &&
                      (got = ::read(running.said, piece, sizeof piece)) > 0;) {
        said.append(piece, static_cast<std::size_t>(got));
    }
    return said;
}

// A pipe with no reader, one whose reader opened it and reads nothing, and standard output
// into a pipe nobody reads: Ctrl-C and SIGTERM end the export at once, by that signal, saying
// what it waited for, and leave nothing behind.
TEST(ExportRealtime, CtrlCAndSigtermEndAnExportIntoAPipeNobodyReads) {
    const std::string waited = "stopped while waiting for a program to read it\n";
    enum class Reader { None, Stalled, OnStandardOutput };
    for (const int signal_number : {SIGINT, SIGTERM}) {
        for (const Reader reading : {Reader::None, Reader::Stalled, Reader::OnStandardOutput}) {
            SCOPED_TRACE(std::to_string(signal_number) + ", reader " +
                         std::to_string(static_cast<int>(reading)));
            TemporaryFolder folder;
            write_bytes(folder / "SOUND.DTA", "440,1000\r\n"); // a minute of sound
            ASSERT_EQ(::mkfifo((folder / "f.wav").c_str(), 0600), 0);
            int reader = -1;
            int standard_output[2] = {-1, -1};
            std::vector<std::string> arguments = {KILN_PROGRAM, "--export", "f.wav", "--all",
                                                  "--force"};
            if (reading == Reader::Stalled) {
                reader = ::open((folder / "f.wav").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            } else if (reading == Reader::OnStandardOutput) {
                ASSERT_EQ(::pipe2(standard_output, O_CLOEXEC), 0);
                reader = standard_output[0];
                arguments = {KILN_PROGRAM, "--export", "-", "--type", "wav", "--all"};
            }
            const Running running = start_in(folder.path(), arguments, standard_output[1]);
            ASSERT_GT(running.pid, 0);
            if (standard_output[1] >= 0) {
                ::close(standard_output[1]);
            }
            // Waiting: said so after a second without a reader; with one, once the pipe is
            // as full as the export's blocks fill it, and no fuller a while later.
            std::string said;
            if (reading == Reader::None) {
                said = said_until(running, "f.wav: waiting for a program to read it\n");
                ASSERT_NE(said.find("waiting for a program to read it"), std::string::npos) << said;
            } else {
                const int room = ::fcntl(reader, F_GETPIPE_SZ) - 8192;
                for (int held = 0, before = -1; held < room || held != before;) {
                    before = held;
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    ASSERT_EQ(::ioctl(reader, FIONREAD, &held), 0);
                    ASSERT_EQ(::waitpid(running.pid, nullptr, WNOHANG), 0) << "it ended";
                }
            }
            const auto asked = std::chrono::steady_clock::now();
            ::kill(running.pid, signal_number);
            int status = 0;
            ::waitpid(running.pid, &status, 0);
            const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - asked;
            said += said_until(running, "\n\n"); // the rest, to its end
            ::close(running.said);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
            EXPECT_LT(taken.count(), 0.5);
            EXPECT_NE(said.find(waited), std::string::npos) << said;
            EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"SOUND.DTA", "f.wav"}));
            EXPECT_TRUE(std::filesystem::is_fifo(folder / "f.wav"));
            if (reader >= 0) {
                ::close(reader);
            }
        }
    }
}
#endif

} // namespace
} // namespace kiln::app
