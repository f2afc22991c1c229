// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/tone_commands.h"

#include "app/screens.h"
#include "core/interruption.h"
#include "data/number_forms.h"
#include "platform/audio_file/audio_file.h"
#include "platform/audio_file/audio_stream.h"
#include "platform/monotonic_clock.h"
#include "platform/sound/tone_renderer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace kiln::app {

namespace {

using audio_file::AudioFileError;
using platform::Counts;

// Samples rendered and written at a time: 85 ms at 48 kHz, and 24 KiB of memory in all.
constexpr std::size_t BlockFrames = 4096;
// A render shorter than this is over before a bar would help anyone.
constexpr Counts ProgressAfter = platform::TimerHz / 2;
// At most ten redraws a second, however fast the blocks are rendered.
constexpr Counts ProgressRedrawEvery = platform::TimerHz / 10;
// Each cell stands for 2.5 percent of the work.
constexpr int ProgressBarCells = 40;

// Gives the values in their file form, so the user can find them in the data file. `record` counts
// from 1, as the table does.
std::string record_text(const data::RecordTable& table, std::size_t record) {
    return "beat " + data::file_form(table.beats[record]) + ", duration " +
           data::file_form(table.durations[record]);
}

// The limits come from the same Console constants that tone_fault tests, so the message and the
// test cannot drift apart.
std::string fault_text(ToneFault fault) {
    using platform::Console;
    switch (fault) {
    case ToneFault::BeatTooLow:
        return "the tone generator's lowest beat is " + std::to_string(Console::LowestToneHz);
    case ToneFault::BeatTooHigh:
        return "the tone generator's highest beat is " + std::to_string(Console::HighestToneHz);
    case ToneFault::DurationOutOfRange:
        // The cast to a whole number keeps std::to_string from printing six decimals.
        return "the tone generator plays durations from 0 to " +
               std::to_string(static_cast<long long>(Console::LongestToneTicks)) + " ticks";
    case ToneFault::None:
        break;
    }
    return {};
}

// The tones as the renderer takes them, one after the other.
class ToneReader {
public:
    // Keeps a reference, so the list must outlive the reader. Each reader has its own position,
    // which lets total_length and the renderer walk the same list separately.
    explicit ToneReader(const ToneList& tones) : tones_(tones) {}

    // Gives nothing once the list is used up, and goes on giving nothing if called again.
    std::optional<platform::RenderedTone> operator()() {
        while (next_ < tones_.size()) {
            const std::size_t record = tones_.record_at(next_++);
            const float duration = tones_.table.durations[record];
            // Records of no length are passed over: durations 5, 0, 3 give two tones. The test
            // comes before the rounding because tone_fault accepts such a record with any beat,
            // even one that round_to_whole would throw on.
            if (duration != 0) {
                return platform::RenderedTone{round_to_whole(tones_.table.beats[record]),
                                              platform::Console::tone_length(duration)};
            }
        }
        return std::nullopt;
    }

private:
    const ToneList& tones_;
    std::size_t next_ = 0;
};

// The bar on the terminal: shown once the work has taken a while, redrawn a few times a
// second, and wiped off the line again at the end, whichever way the work ends.
class ProgressBar {
public:
    // A null stream is allowed and means no bar: show then returns at once. The waiting time
    // counts from this construction.
    ProgressBar(std::FILE* stream, std::string label)
        : stream_(stream), label_(std::move(label)), started_(platform::monotonic_now()) {}
    ~ProgressBar() {
        if (shown_) {
            // Pads an empty string to the widest line drawn, which blanks the line, and returns
            // the cursor to its start for whatever is printed next.
            std::fprintf(stream_, "\r%*s\r", static_cast<int>(width_), "");
            std::fflush(stream_);
        }
    }
    // A copy would wipe the line a second time when it was destroyed.
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // `done` must not exceed `total`: the number of blank cells would go below zero and become a
    // huge size in the cast.
    void show(std::int64_t done, std::int64_t total) {
        if (stream_ == nullptr) {
            return;
        }
        const Counts now = platform::monotonic_now();
        // The time of the last drawing means something only once the bar has been shown, so shown_
        // is tested first.
        if (now - started_ < ProgressAfter || (shown_ && now - drawn_ < ProgressRedrawEvery)) {
            return;
        }
        // A total of zero counts as finished, which avoids the division by zero.
        const double fraction =
            total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
        // Both figures are cut, not rounded: at 0.999 the bar has 39 cells and says 99%, so 100%
        // appears only when the work is done.
        const auto cells = static_cast<int>(fraction * ProgressBarCells);
        const std::string line =
            label_ + " [" + std::string(static_cast<std::size_t>(cells), '#') +
            std::string(static_cast<std::size_t>(ProgressBarCells - cells), ' ') + "] " +
            std::to_string(static_cast<int>(fraction * 100)) + "%";
        std::fprintf(stream_, "\r%s", line.c_str());
        // The line has no newline, so a buffered stream could hold it back without this.
        std::fflush(stream_);
        width_ = std::max(width_, line.size());
        shown_ = true;
        drawn_ = now;
    }

private:
    std::FILE* stream_;
    std::string label_;
    Counts started_;
    Counts drawn_ = 0;
    bool shown_ = false;
    std::size_t width_ = 0;
};

} // namespace

// Serves messages only; the file is opened from options.data_file or by open_data_file().
std::string data_file_name(const ToneOptions& options) {
    return options.data_file ? options.data_file->string() : std::string("SOUND.DTA");
}

// Tones given in the options come first, and then no file is opened. Otherwise the table is loaded
// and each record to be sounded is checked before the list is returned, so a bad one is reported
// before any sound is played or any audio written.
ToneList select_tones(const ToneOptions& options) {
    ToneList tones;
    const std::string file_name = data_file_name(options);
    if (!options.tones.empty()) {
        tones.table = data::RecordTable::create(options.tones.size());
        for (std::size_t index = 0; index < options.tones.size(); ++index) {
            // The table counts records from 1, so the first tone goes to index 1.
            tones.table.beats[index + 1] = options.tones[index].beat;
            tones.table.durations[index + 1] = options.tones[index].duration;
        }
        // This returns before the tone_fault pass below, so the options must already hold tones
        // that can be sounded.
        return tones;
    }

    // The editor takes a data file that is not there as one without records, to be made by
    // the first save; a command asked to sound a file the user named wants to hear that the
    // name is wrong, not that there is nothing in it.
    if (options.data_file) {
        std::error_code missing;
        (void)std::filesystem::status(*options.data_file, missing);
        // Only a missing file is turned away here; another failure, such as a refused permission,
        // is left for the loading to report.
        if (missing == std::errc::no_such_file_or_directory) {
            throw CommandFailure{1, file_name + ": " + missing.message()};
        }
    }
    const auto sound_file = options.data_file ? files::open_named_data_file(*options.data_file)
                                              : files::open_data_file();
    try {
        tones.table = sound_file->load_records();
    } catch (const RunTimeError& failure) {
        throw CommandFailure{1, describe_data_file_error(failure, file_name)};
    }
    const std::size_t count = tones.table.count();
    // Without this, asking for all records of an empty file would succeed in silence.
    if (options.all && count == 0) {
        throw CommandFailure{1, file_name + ": no records"};
    }
    for (const std::size_t record : options.records) {
        // Asking for record 5 of a file with three gives "--record 5: SOUND.DTA holds only 3
        // records". The status is 2, as the request is at fault and not the file.
        if (record > count) {
            const std::string holds = count == 0   ? "no records"
                                      : count == 1 ? "only 1 record"
                                                   : "only " + std::to_string(count) + " records";
            throw CommandFailure{2, "--record " + std::to_string(record) + ": " + file_name +
                                        " holds " + holds};
        }
    }
    // The picks keep the order given, repeats included.
    tones.picks = options.records;

    // Goes by position in the selection, so a bad record that was not picked does not stop the
    // command.
    for (std::size_t position = 0; position < tones.size(); ++position) {
        const std::size_t record = tones.record_at(position);
        const float duration = tones.table.durations[record];
        const ToneFault fault = tone_fault(tones.table.beats[record], duration);
        if (fault != ToneFault::None) {
            throw CommandFailure{1, file_name + ": record " + std::to_string(record) + " (" +
                                        record_text(tones.table, record) +
                                        ") cannot be sounded: " + fault_text(fault)};
        }
    }
    return tones;
}

// Uses the same reader as the renderer, so the sum covers exactly the tones that will be rendered.
Counts total_length(const ToneList& tones) {
    Counts total = 0;
    ToneReader reader(tones);
    while (const auto tone = reader()) {
        // The builtin returns true when the sum does not fit, without the undefined behaviour of a
        // signed overflow.
        if (__builtin_add_overflow(total, tone->length, &total)) {
            throw CommandFailure{1, "the tones last longer than any audio file can hold"};
        }
    }
    return total;
}

namespace {

// Renders the tones a block at a time into `writer` (a file's or standard output's) and
// finishes it.
template <typename Writer>
void render_into(Writer& writer, const ToneOptions& options, const ToneList& tones,
                 std::int64_t total_samples, std::FILE* progress) {
    platform::ToneRenderer renderer(options.rate_hz, ToneReader(tones));
    std::vector<float> samples(BlockFrames);
    std::vector<std::int16_t> pcm(BlockFrames);
    // Local to this function, so the bar is wiped off before export_tones turns a failure into a
    // message.
    ProgressBar bar(progress, "exporting " + (options.to_standard_output()
                                                  ? std::string("to standard output")
                                                  : options.output.filename().string()));
    std::int64_t done = 0;
    for (;;) {
        // Checked once a block, so an interruption waits for one block at most; the exception
        // leaves before commit.
        throw_if_interrupted();
        const std::size_t rendered = renderer.render(samples);
        if (rendered == 0) {
            break;
        }
        std::transform(samples.begin(), samples.begin() + static_cast<long>(rendered), pcm.begin(),
                       platform::to_pcm16);
        // The last block is usually short, so only the samples just rendered are written; the rest
        // of the buffer still holds older ones.
        writer.write(std::span(pcm).first(rendered));
        done += static_cast<std::int64_t>(rendered);
        bar.show(done, total_samples);
    }
    // Reached only when every block was written; any exception on the way skips it.
    writer.commit();
}

} // namespace

void export_tones(const ToneOptions& options, const ToneList& tones, std::FILE* progress) {
    // Audio written over the data file would replace the saved tones, with --force or not.
    const auto sound_file = options.data_file ? files::open_named_data_file(*options.data_file)
                                              : files::open_data_file();
    if (!options.to_standard_output() && sound_file->is_reached_by(options.output)) {
        throw CommandFailure{2, "--export '" + options.output.string() +
                                    "': it is the data file " + data_file_name(options)};
    }
    // Worked out before a writer exists, because both take the total when constructed. Tones that
    // are too long therefore fail before the output is opened.
    const std::int64_t total_samples =
        platform::ToneRenderer::samples_for(total_length(tones), options.rate_hz);
    try {
        if (options.to_standard_output()) {
            audio_file::AudioStreamWriter writer(options.format, options.rate_hz, total_samples);
            render_into(writer, options, tones, total_samples, progress);
            return;
        }
        audio_file::AudioFileWriter writer(options.output, options.format, options.rate_hz,
                                           total_samples, options.force);
        render_into(writer, options, tones, total_samples, progress);
    } catch (const AudioFileError& failure) {
        const bool to_standard_output = options.to_standard_output();
        const std::string named =
            to_standard_output ? "--export -" : "--export '" + options.output.string() + "'";
        // A file that exists or cannot be opened gives status 2; a failure while writing gives 1.
        // ReaderGone is not handled here and goes on to run_export.
        switch (failure.stage()) {
        case AudioFileError::Stage::Exists:
            throw CommandFailure{2, named + ": the file exists; --force replaces it"};
        case AudioFileError::Stage::Open:
            throw CommandFailure{2, named + ": cannot write it: " + failure.what()};
        case AudioFileError::Stage::Write:
            break;
        }
        throw CommandFailure{
            1, (to_standard_output ? std::string("standard output") : options.output.string()) +
                   ": writing failed: " + failure.what()};
    }
}

void play_tones(platform::Console& console, const ToneList& tones) {
    for (std::size_t position = 0; position < tones.size(); ++position) {
        const std::size_t record = tones.record_at(position);
        const float duration = tones.table.durations[record];
        // Skips records of no length as ToneReader does, so playing and exporting sound the same
        // tones.
        if (duration != 0) {
            console.tone(round_to_whole(tones.table.beats[record]), duration);
        }
    }
    console.program_end();
}

namespace {

// "PATH" or "PATH:LINE" for a failure's file; `file_name` where the failure names none.
std::string file_and_line(const RunTimeError& failure, std::string_view file_name) {
    const auto& file = failure.file();
    std::string text = file && !file->path.empty() ? file->path : std::string(file_name);
    if (file && file->line != 0) {
        text += ":" + std::to_string(file->line);
    }
    return text;
}

// Why the file failed: the program's own reason where it gave one, else the system's words.
std::string reason_of(const RunTimeError& failure) {
    const auto& file = failure.file();
    if (file && !file->reason.empty()) {
        return file->reason;
    }
    if (file && file->system_error != 0) {
        return std::strerror(file->system_error);
    }
    // Empty when neither is known; the callers then leave the reason out or use the error's
    // general meaning.
    return {};
}

} // namespace

// Builds, for example, "SOUND.DTA:12: error 6: " followed by the meaning, with the reason in
// brackets if there is one.
std::string describe_data_file_error(const RunTimeError& failure, std::string_view file_name) {
    std::string line = file_and_line(failure, file_name);
    line += ": error " + std::to_string(failure.number()) + ": ";
    line += error_meaning(failure.number());
    if (const std::string reason = reason_of(failure); !reason.empty()) {
        line += " (" + reason + ")";
    }
    return line;
}

// Empty when the failure names no file, and run_editor then prints nothing. The error number is
// left out, as run_program has already shown it on the screen.
std::string describe_file_failure(const RunTimeError& failure) {
    const auto& file = failure.file();
    if (!file || file->path.empty()) {
        return {};
    }
    const std::string reason = reason_of(failure);
    return file_and_line(failure, {}) + ": " +
           (reason.empty() ? std::string(error_meaning(failure.number())) : reason);
}

} // namespace kiln::app
