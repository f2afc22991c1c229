// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/commands/commands.h"
#include "app/commands/messages.h"
#include "app/screens.h"
#include "core/interruption.h"
#include "data/number_forms.h"
#include "music/midi_file.h"
#include "music/rtttl.h"
#include "music/tune.h"
#include "platform/audio_file/audio_file.h"
#include "platform/monotonic_clock.h"
#include "platform/sound/tone_renderer.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unistd.h>

namespace kiln::app {

namespace {

using audio_file::AudioFileError;
using platform::Counts;

// The rest of the records is the tone generator's highest beat, which it sounds as silence.
static_assert(music::RestBeatHz == platform::SquareWaveSynthesizer::RestHz &&
              music::RestBeatHz == platform::Console::HighestToneHz);

// Samples rendered and written at a time: 85 ms at 48 kHz, and 24 KiB of memory in all.
constexpr std::size_t BlockFrames = 4096;
// A render shorter than this is over before a bar would help anyone.
constexpr Counts ProgressAfter = platform::TimerHz / 2;
constexpr Counts ProgressRedrawEvery = platform::TimerHz / 10;
constexpr int ProgressBarCells = 40;

// The tones as the renderer takes them, one after the other.
class ToneReader {
public:
    explicit ToneReader(const ToneList& tones) : tones_(tones) {}

    std::optional<platform::RenderedTone> operator()() {
        while (next_ < tones_.size()) {
            const std::size_t record = tones_.record_at(next_++);
            const float duration = tones_.table.durations[record];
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
    ProgressBar(std::FILE* stream, std::string label)
        : stream_(stream), label_(std::move(label)), started_(platform::monotonic_now()) {}
    ~ProgressBar() {
        if (shown_) {
            std::fprintf(stream_, "\r%*s\r", static_cast<int>(width_), "");
            std::fflush(stream_);
        }
    }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void show(std::int64_t done, std::int64_t total) {
        if (stream_ == nullptr) {
            return;
        }
        const Counts now = platform::monotonic_now();
        if (now - started_ < ProgressAfter || (shown_ && now - drawn_ < ProgressRedrawEvery)) {
            return;
        }
        const double fraction =
            total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
        const auto cells = static_cast<int>(fraction * ProgressBarCells);
        const std::string line =
            label_ + " [" + std::string(static_cast<std::size_t>(cells), '#') +
            std::string(static_cast<std::size_t>(ProgressBarCells - cells), ' ') + "] " +
            std::to_string(static_cast<int>(fraction * 100)) + "%";
        std::fprintf(stream_, "\r%s", line.c_str());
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

// Renders the tones a block at a time into `writer` and finishes it.
void render_into(audio_file::AudioFileWriter& writer, const CommandOptions& options,
                 const ToneList& tones, std::int64_t total_samples, std::FILE* progress) {
    platform::ToneRenderer renderer(options.rate_hz, ToneReader(tones));
    std::vector<float> samples(BlockFrames);
    std::vector<std::int16_t> pcm(BlockFrames);
    ProgressBar bar(progress, exporting(options.output));
    std::int64_t done = 0;
    for (;;) {
        throw_if_interrupted();
        const std::size_t rendered = renderer.render(samples);
        if (rendered == 0) {
            break;
        }
        std::transform(samples.begin(), samples.begin() + static_cast<long>(rendered), pcm.begin(),
                       platform::to_pcm16);
        writer.write(std::span(pcm).first(rendered));
        done += static_cast<std::int64_t>(rendered);
        bar.show(done, total_samples);
    }
    writer.commit();
}

// An export's failure as the user reads it, whichever kind of file it was writing.
CommandFailure failure_of(const AudioFileError& failure, const CommandOptions& options) {
    const std::string target = export_target(options.output.string());
    switch (failure.stage()) {
    case AudioFileError::Stage::Exists:
        return CommandFailure{1, export_exists(target)};
    case AudioFileError::Stage::DataFile:
        return CommandFailure{
            1, export_over_data_file(options.output.string(), data_file_name(options))};
    case AudioFileError::Stage::Terminal:
        return CommandFailure{1, options.to_standard_output()
                                     ? std::string(StandardOutputIsATerminal)
                                     : file_failure(target, failure.what())};
    case AudioFileError::Stage::Open:
        if (!options.to_standard_output()) {
            return CommandFailure{1, file_failure(target, failure.what())};
        }
        break;
    case AudioFileError::Stage::Write:
        break;
    }
    return CommandFailure{1, options.to_standard_output()
                                 ? write_error(failure.what())
                                 : export_write_failed(target, failure.what())};
}

// Where the export goes: standard output (OUT "-"), or the file OUT names, never the data
// file. Throws AudioFileError.
std::unique_ptr<audio_file::ExportOutput> output_for(const CommandOptions& options,
                                                     const files::DataFile& data_file) {
    return options.to_standard_output() ? std::make_unique<audio_file::ExportOutput>(STDOUT_FILENO)
                                        : std::make_unique<audio_file::ExportOutput>(
                                              options.output, options.force, &data_file);
}

void export_audio(const CommandOptions& options, const ToneList& tones, std::FILE* progress,
                  const files::DataFile& data_file) {
    const std::int64_t total_samples =
        platform::ToneRenderer::samples_for(total_length(tones), options.rate_hz);
    try {
        const auto output = output_for(options, data_file);
        audio_file::AudioFileWriter writer(*output, options.format, options.rate_hz, total_samples);
        render_into(writer, options, tones, total_samples, progress);
    } catch (const AudioFileError& failure) {
        throw failure_of(failure, options);
    }
}

// A time in clock counts as whole milliseconds, rounded to nearest, without overflow.
std::int64_t milliseconds(Counts counts) {
    return counts / platform::TimerHz * 1000 +
           (counts % platform::TimerHz * 1000 + platform::TimerHz / 2) / platform::TimerHz;
}

// The tones as MIDI notes. Each note's start and end are the tones' times back to back,
// each rounded to the millisecond on its own, so the rounding never adds up over a file.
// A duration of 0 sounds nothing: the note before it has ended where it comes. A rest is
// time without a note.
std::string midi_file_of(const CommandOptions& options, const ToneList& tones) {
    std::vector<music::MidiTone> notes;
    Counts now = 0;
    for (std::size_t position = 0; position < tones.size(); ++position) {
        const std::size_t record = tones.record_at(position);
        const data::Record tone = tones.table.record(record);
        if (tone.duration == 0) {
            continue;
        }
        const Counts end = now + platform::Console::tone_length(tone.duration);
        if (!music::is_rest(tone.beat)) {
            const std::optional<music::MidiPitch> pitch =
                music::midi_pitch(round_to_whole(tone.beat));
            if (!pitch) {
                throw CommandFailure{
                    1, beyond_midi(options.tones.empty() ? data_file_name(options) : "", record,
                                   tone)};
            }
            notes.push_back({*pitch, milliseconds(now), milliseconds(end)});
        }
        now = end;
    }
    std::optional<std::string> file = music::standard_midi_file(notes);
    if (!file) {
        throw CommandFailure{1, std::string(TooLongForMidi)};
    }
    return std::move(*file);
}

// The tones as an RTTTL text named after OUT, with what the writer made of them: a text of no
// notes is no RTTTL, so tones of which none lasts are refused.
music::RtttlExport rtttl_text_of(const CommandOptions& options, const ToneList& tones) {
    std::vector<data::Record> records;
    for (std::size_t position = 0; position < tones.size(); ++position) {
        records.push_back(tones.table.record(tones.record_at(position)));
    }
    if (std::none_of(records.begin(), records.end(),
                     [](const data::Record& record) { return record.duration > 0; })) {
        throw CommandFailure{1, std::string(NothingForRtttl)};
    }
    return music::write_rtttl(records,
                              options.to_standard_output() ? std::string(RtttlStreamName)
                                                           : options.output.stem().string(),
                              options.tempo_bpm);
}

// A tune's file, made whole in memory, goes where an audio file goes, and as it goes.
void write_whole_export(const CommandOptions& options, std::string_view bytes,
                        const files::DataFile& data_file) {
    try {
        const auto output = output_for(options, data_file);
        output->write(bytes);
        output->commit();
    } catch (const AudioFileError& failure) {
        throw failure_of(failure, options);
    }
}

} // namespace

std::string export_tones(const CommandOptions& options, const ToneList& tones,
                         std::FILE* progress) {
    // The data file, which an export never writes over, with --force or not: that would
    // replace the saved tones.
    const auto data_file = open_data_file(options);
    if (options.tune == TuneForm::Midi) {
        const std::string bytes = midi_file_of(options, tones);
        throw_if_interrupted();
        write_whole_export(options, bytes, *data_file);
        return {};
    }
    if (options.tune == TuneForm::Rtttl) {
        const music::RtttlExport text = rtttl_text_of(options, tones);
        write_whole_export(options, text.text, *data_file);
        return rtttl_written(export_target(options.output.string()), text);
    }
    export_audio(options, tones, progress, *data_file);
    return {};
}

} // namespace kiln::app
