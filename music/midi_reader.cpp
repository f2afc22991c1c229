// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "music/midi_reader.h"

#include "music/midi_file.h"
#include "music/note_names.h"
#include "platform/clock.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <queue>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kiln::music {

namespace {

constexpr int Keys = 128;

// A pitch in 1/8192 of a cent: a whole note number and any bend are whole numbers of it.
constexpr std::int64_t PitchUnitsPerCent = 8192;
constexpr std::int64_t PitchUnitsPerSemitone = 100 * PitchUnitsPerCent;
constexpr int NullParameter = 127; // RPN 127/127: no parameter chosen

// The tone generator's grid, 1/32 tick, in microseconds: a step is TimerHz / (2048 × 10^6)
// of a microsecond, in lowest terms.
constexpr std::int64_t GridGcd = std::gcd(platform::TimerHz, platform::CountsPerToneStep * 1000000);
constexpr std::int64_t StepsNumerator = platform::TimerHz / GridGcd;
constexpr std::int64_t StepsDenominator = platform::CountsPerToneStep * 1000000 / GridGcd;
constexpr int StepsPerTick =
    static_cast<int>(platform::CountsPerTick / platform::CountsPerToneStep);
// The latest time counted: far beyond any tune, and low enough that no sum of it overflows.
constexpr std::int64_t LatestMicroseconds = std::int64_t{1} << 62;

struct BadFile {
    std::size_t offset;
    std::string reason;
};

std::uint32_t big_endian(std::string_view bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int index = 0; index < count; ++index) {
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(index)]);
    }
    return value;
}

// Time as the file counts it, exactly: microseconds and a fraction of one in units of
// 1/divisor, advanced tick by tick at microseconds_per_tick = numerator / divisor.
class FileClock {
public:
    // Metrical: `ticks_per_quarter` ticks to a quarter note of the tempo in force (120 a
    // minute until a tempo is set). SMPTE: `frames_per_second` frames (29 is 30000/1001)
    // of `ticks_per_frame` ticks, whatever the tempo.
    static FileClock metrical(int ticks_per_quarter) { return {500000, ticks_per_quarter, true}; }
    static FileClock smpte(int frames_per_second, int ticks_per_frame) {
        if (frames_per_second == 29) {
            return {1001000, 30 * ticks_per_frame, false};
        }
        return {1000000, frames_per_second * ticks_per_frame, false};
    }

    // The time of `tick`, no earlier than the last one asked for, in grid steps.
    std::int64_t steps_at(std::int64_t tick, std::size_t offset) {
        advance_to(tick, offset);
        const std::int64_t whole = microseconds_ / StepsDenominator;
        const std::int64_t part = microseconds_ % StepsDenominator;
        // The microseconds left over, fewer than StepsDenominator (17 minutes), become steps
        // in a double: exact to far below a step, and rounded alike on every machine.
        const double left =
            (static_cast<double>(part) + static_cast<double>(fraction_) / divisor_) *
            (static_cast<double>(StepsNumerator) / StepsDenominator);
        return whole * StepsNumerator + std::llround(left);
    }

    void set_tempo(std::int64_t tick, std::uint32_t microseconds_per_quarter, std::size_t offset) {
        if (follows_tempo_) {
            advance_to(tick, offset);
            numerator_ = microseconds_per_quarter;
        }
    }

private:
    FileClock(std::int64_t numerator, std::int64_t divisor, bool follows_tempo)
        : numerator_(numerator), divisor_(divisor), follows_tempo_(follows_tempo) {}

    void advance_to(std::int64_t tick, std::size_t offset) {
        const std::int64_t ticks = tick - tick_;
        tick_ = tick;
        if (numerator_ == 0) {
            return; // a tempo of 0: time stands still
        }
        const std::int64_t whole_divisors = ticks / divisor_;
        if (whole_divisors > (LatestMicroseconds - microseconds_) / numerator_) {
            throw BadFile{offset, "an event too far into the tune to count its time"};
        }
        microseconds_ += whole_divisors * numerator_;
        const std::int64_t rest = ticks % divisor_ * numerator_ + fraction_; // below 2^40
        microseconds_ += rest / divisor_;
        fraction_ = rest % divisor_;
    }

    std::int64_t numerator_;
    std::int64_t divisor_;
    bool follows_tempo_;
    std::int64_t tick_ = 0;
    std::int64_t microseconds_ = 0;
    std::int64_t fraction_ = 0; // of a microsecond, in 1/divisor_
};

// One track's bytes, read an event at a time.
class TrackReader {
public:
    TrackReader(std::string_view file, std::size_t begin, std::size_t end, int number)
        : file_(file), at_(begin), end_(end), number_(number) {}

    int number() const { return number_; }
    std::int64_t tick() const { return tick_; }
    std::size_t offset() const { return at_; }
    // Whether an event remains: the track has not ended, and reads the delta time before it.
    bool next_event() {
        if (ended_ || at_ == end_) {
            return false;
        }
        tick_ += quantity("a delta time");
        return true;
    }
    void end() { ended_ = true; }

    std::uint8_t byte(const char* inside) {
        if (at_ == end_) {
            throw BadFile{at_, std::string("the track ends inside ") + inside};
        }
        return static_cast<std::uint8_t>(file_[at_++]);
    }
    std::uint8_t data_byte(const char* inside) {
        const std::uint8_t value = byte(inside);
        if (value > 127) {
            throw BadFile{at_ - 1, "a status byte " + hex_byte(value) + " inside " + inside};
        }
        return value;
    }
    // A variable-length quantity: seven bits a byte, at most four bytes.
    std::uint32_t quantity(const char* what) {
        const std::size_t begin = at_;
        std::uint32_t value = 0;
        for (int count = 0; count < 4; ++count) {
            const std::uint8_t next = byte(what);
            value = value << 7 | (next & 0x7F);
            if (next < 0x80) {
                return value;
            }
        }
        throw BadFile{begin, std::string(what) + " of more than four bytes"};
    }
    std::string_view bytes(std::uint32_t count, const char* what) {
        if (count > end_ - at_) {
            throw BadFile{at_, std::string(what) + " of " + std::to_string(count) +
                                   " bytes runs past the end of its track"};
        }
        const std::string_view taken = file_.substr(at_, count);
        at_ += count;
        return taken;
    }

    int running_status = 0;

private:
    std::string_view file_;
    std::size_t at_;
    std::size_t end_;
    int number_;
    std::int64_t tick_ = 0;
    bool ended_ = false;
};

struct ChannelState {
    int bend = BendCentre;
    int range_semitones = BendRangeSemitones;
    int range_cents = 0;
    int parameter_msb = NullParameter;
    int parameter_lsb = NullParameter;
};

// A note of the selected tracks and channels while it is held.
struct HeldNote {
    bool held = false;
    std::uint64_t sequence = 0; // its place among every note begun, which ties are settled by
    std::int64_t pitch = 0;     // in pitch units
    float beat = 0;
    int octaves_moved = 0; // up above 0, down below
    bool counted = false;  // in the summary's notes moved
};

float beat_of_pitch(std::int64_t pitch, int& octaves_moved) {
    const double from_a4 = static_cast<double>(pitch - ConcertPitchNote * PitchUnitsPerSemitone);
    auto beat =
        static_cast<float>(ConcertPitchHz * std::exp2(from_a4 / (12.0 * PitchUnitsPerSemitone)));
    octaves_moved = 0;
    while (std::nearbyint(beat) < static_cast<float>(LowestToneHz)) {
        beat *= 2; // exact: a single's exponent alone changes
        ++octaves_moved;
    }
    while (std::nearbyint(beat) >= static_cast<float>(RestBeatHz)) {
        beat /= 2;
        --octaves_moved;
    }
    return beat;
}

// The one voice: at each moment, the highest held note.
class Voice {
public:
    explicit Voice(Tune& tune) : tune_(tune) {}

    void press(int channel, int key, std::int64_t pitch) {
        release(channel, key);
        HeldNote& note = notes_[slot(channel, key)];
        note.held = true;
        note.sequence = ++sequence_;
        note.pitch = pitch;
        note.beat = beat_of_pitch(pitch, note.octaves_moved);
        note.counted = false;
        held_.insert(order(note, slot(channel, key)));
    }
    void release(int channel, int key) {
        HeldNote& note = notes_[slot(channel, key)];
        if (note.held) {
            held_.erase(order(note, slot(channel, key)));
            note.held = false;
        }
    }

    // After every event of the moment `step`: what sounds from here on.
    void settle(std::int64_t step) {
        const bool chord = held_.size() >= 2;
        if (chord && !chord_) {
            ++tune_.summary.chords_reduced;
        }
        chord_ = chord;
        const std::size_t top_slot = held_.empty() ? 0 : std::get<2>(*held_.rbegin());
        const HeldNote top = held_.empty() ? HeldNote{} : notes_[top_slot];
        if (top.sequence == sounding_.sequence) {
            return;
        }
        if (sounding_.sequence != 0) {
            end_sounding_note(step);
        } else if (started_) {
            add(static_cast<float>(RestBeatHz), step - since_);
            ++tune_.summary.rests;
        }
        // A copy: the note's place may be taken by the next one of its key at this moment.
        sounding_ = top;
        sounding_slot_ = top_slot;
        started_ = started_ || top.held;
        since_ = step;
    }

    // The end of the file at `step`: a note still sounding ends there. One that begins
    // there sounds for no time, and the rest before it is then the silence after the last
    // note.
    void finish(std::int64_t step) {
        if (sounding_.sequence != 0 && step > since_) {
            end_sounding_note(step);
        } else if (!tune_.records.empty() && is_rest(tune_.records.back().beat)) {
            tune_.records.pop_back();
            --tune_.summary.rests;
        }
    }

private:
    using Order = std::tuple<std::int64_t, std::uint64_t, std::size_t>;
    static std::size_t slot(int channel, int key) {
        return static_cast<std::size_t>(channel * Keys + key);
    }
    // Held notes in order of pitch, and at the same pitch the one begun first last (its
    // sequence's complement is the larger), so that the last is the note that sounds.
    static Order order(const HeldNote& note, std::size_t slot) {
        return {note.pitch, std::numeric_limits<std::uint64_t>::max() - note.sequence, slot};
    }

    void end_sounding_note(std::int64_t step) {
        add(sounding_.beat, step - since_);
        ++tune_.summary.tones;
        if (sounding_.octaves_moved != 0 && !sounding_.counted) {
            ++(sounding_.octaves_moved > 0 ? tune_.summary.moved_up : tune_.summary.moved_down);
            // Counted once, however often it sounds again while still held.
            HeldNote& held = notes_[sounding_slot_];
            if (held.sequence == sounding_.sequence) {
                held.counted = true;
            }
        }
    }

    void add(float beat, std::int64_t steps) {
        tune_.records.push_back(
            {beat, static_cast<float>(static_cast<double>(steps) / StepsPerTick)});
    }

    Tune& tune_;
    std::array<HeldNote, MidiChannels * Keys> notes_{};
    std::set<Order> held_;
    std::uint64_t sequence_ = 0;
    HeldNote sounding_; // of sequence 0 in a silence
    std::size_t sounding_slot_ = 0;
    std::int64_t since_ = 0; // when the sounding note or silence began, in steps
    bool started_ = false;   // whether a note has sounded yet
    bool chord_ = false;
};

// The channel events of every track, in time, into the voice.
class Performance {
public:
    Performance(const MidiSelection& selection, Tune& tune) : selection_(selection), voice_(tune) {}

    // The event at `track`'s reading place, at the time `step`.
    void play(TrackReader& track, FileClock& clock, std::int64_t step) {
        if (step != moment_) {
            if (moment_ >= 0) {
                voice_.settle(moment_);
            }
            moment_ = step;
        }
        const std::size_t begin = track.offset();
        int status = track.byte("an event");
        int first_data = -1;
        if (status < 0x80) {
            if (track.running_status == 0) {
                throw BadFile{begin, "a data byte " + hex_byte(static_cast<unsigned char>(status)) +
                                         " with no status before it"};
            }
            first_data = status;
            status = track.running_status;
        }
        if (status == 0xFF) {
            const std::uint8_t type = track.byte("a meta event");
            const std::uint32_t length = track.quantity("a meta event's length");
            const std::string_view data = track.bytes(length, "a meta event");
            if (type == 0x51) {
                if (length != 3) {
                    throw BadFile{begin, "a tempo of " + std::to_string(length) + " bytes (3)"};
                }
                clock.set_tempo(track.tick(), big_endian(data, 0, 3), begin);
            } else if (type == 0x2F) {
                track.end();
            }
            return;
        }
        if (status == 0xF0 || status == 0xF7) {
            track.bytes(track.quantity("a system-exclusive length"), "a system-exclusive message");
            return;
        }
        if (status > 0xF0) {
            throw BadFile{begin, "a status byte " + hex_byte(static_cast<unsigned char>(status)) +
                                     ", which no file holds"};
        }
        track.running_status = status;
        const int kind = status >> 4;
        const int data1 = first_data >= 0 ? first_data : track.data_byte("a channel message");
        const int data2 = kind == 0xC || kind == 0xD ? 0 : track.data_byte("a channel message");
        channel_message(kind, status & 0x0F, data1, data2, selected(track.number(), status & 0x0F));
    }

    // After the last event.
    void finish() {
        if (moment_ >= 0) {
            voice_.settle(moment_);
            voice_.finish(moment_);
        }
    }

private:
    bool selected(int track, int channel) const {
        const int number = channel + 1;
        return (!selection_.track || *selection_.track == track) &&
               (selection_.channel ? *selection_.channel == number : number != PercussionChannel);
    }

    void channel_message(int kind, int channel, int data1, int data2, bool selected) {
        ChannelState& state = channels_[static_cast<std::size_t>(channel)];
        switch (kind) {
        case 0x8:
            if (selected) {
                voice_.release(channel, data1);
            }
            break;
        case 0x9:
            if (!selected) {
                break;
            }
            if (data2 == 0) {
                voice_.release(channel, data1);
                break;
            }
            voice_.press(channel, data1,
                         data1 * PitchUnitsPerSemitone +
                             std::int64_t{state.bend - BendCentre} *
                                 (100 * state.range_semitones + state.range_cents));
            break;
        case 0xB:
            controller(state, data1, data2);
            break;
        case 0xE:
            state.bend = data2 << 7 | data1;
            break;
        default:
            break;
        }
    }

    // Registered parameter 0, the bend range: semitones by data entry, cents by its LSB.
    static void controller(ChannelState& state, int number, int value) {
        const bool bend_range = state.parameter_msb == 0 && state.parameter_lsb == 0;
        switch (number) {
        case 101:
            state.parameter_msb = value;
            break;
        case 100:
            state.parameter_lsb = value;
            break;
        case 99: // a non-registered parameter chosen: data entry goes there
        case 98:
            state.parameter_msb = state.parameter_lsb = NullParameter;
            break;
        case 6:
            if (bend_range) {
                state.range_semitones = value;
            }
            break;
        case 38:
            if (bend_range) {
                state.range_cents = value;
            }
            break;
        default:
            break;
        }
    }

    const MidiSelection& selection_;
    Voice voice_;
    std::array<ChannelState, MidiChannels> channels_{};
    std::int64_t moment_ = -1;
};

FileClock clock_of_division(std::uint32_t division) {
    if ((division & 0x8000) != 0) {
        const int frames_per_second = 256 - static_cast<int>(division >> 8);
        const int ticks_per_frame = static_cast<int>(division & 0xFF);
        if (frames_per_second != 24 && frames_per_second != 25 && frames_per_second != 29 &&
            frames_per_second != 30) {
            throw BadFile{12, "an SMPTE division of " + std::to_string(frames_per_second) +
                                  " frames a second (24, 25, 29 or 30)"};
        }
        if (ticks_per_frame == 0) {
            throw BadFile{12, "an SMPTE division of 0 ticks a frame"};
        }
        return FileClock::smpte(frames_per_second, ticks_per_frame);
    }
    if (division == 0) {
        throw BadFile{12, "a division of 0 ticks a quarter note"};
    }
    return FileClock::metrical(static_cast<int>(division));
}

Tune read(std::string_view bytes, const MidiSelection& selection) {
    if (bytes.size() < 8 || bytes.substr(0, 4) != "MThd") {
        throw BadFile{0, "no MThd header at the start"};
    }
    const std::uint32_t header_length = big_endian(bytes, 4, 4);
    if (header_length < 6) {
        throw BadFile{4, "a header of " + std::to_string(header_length) + " bytes (6 at least)"};
    }
    if (header_length > bytes.size() - 8) {
        throw BadFile{4, "a header of " + std::to_string(header_length) +
                             " bytes runs past the end of the file"};
    }
    const std::uint32_t format = big_endian(bytes, 8, 2);
    const std::uint32_t track_count = big_endian(bytes, 10, 2);
    if (format == 2) {
        throw BadFile{8, "format 2 (independent tunes) is not read"};
    }
    if (format > 2) {
        throw BadFile{8, "format " + std::to_string(format) + " (0, 1 or 2)"};
    }
    if (format == 0 && track_count != 1) {
        throw BadFile{10, "format 0 with " + std::to_string(track_count) + " tracks (one)"};
    }
    FileClock clock = clock_of_division(big_endian(bytes, 12, 2));

    // Chunks of other kinds than tracks are passed over, as the format asks of a reader.
    std::vector<TrackReader> tracks;
    std::size_t at = 8 + header_length;
    while (tracks.size() < track_count) {
        if (bytes.size() - at < 8) {
            throw BadFile{at, "the file ends before track " + std::to_string(tracks.size() + 1) +
                                  " of " + std::to_string(track_count)};
        }
        const std::uint32_t length = big_endian(bytes, at + 4, 4);
        if (length > bytes.size() - at - 8) {
            throw BadFile{at + 4, "a chunk of " + std::to_string(length) +
                                      " bytes runs past the end of the file"};
        }
        if (bytes.substr(at, 4) == "MTrk") {
            tracks.emplace_back(bytes, at + 8, at + 8 + length,
                                static_cast<int>(tracks.size()) + 1);
        }
        at += 8 + length;
    }

    Tune tune;
    tune.summary.tracks = track_count;
    Performance performance(selection, tune);
    // The next event of each track, earliest first, and of two at the same tick the one of
    // the earlier track.
    using NextEvent = std::pair<std::int64_t, std::size_t>;
    std::priority_queue<NextEvent, std::vector<NextEvent>, std::greater<>> next;
    for (std::size_t index = 0; index < tracks.size(); ++index) {
        if (tracks[index].next_event()) {
            next.push({tracks[index].tick(), index});
        }
    }
    while (!next.empty()) {
        const std::size_t index = next.top().second;
        next.pop();
        TrackReader& track = tracks[index];
        performance.play(track, clock, clock.steps_at(track.tick(), track.offset()));
        if (track.next_event()) {
            next.push({track.tick(), index});
        }
    }
    performance.finish();
    return tune;
}

} // namespace

TuneReading read_midi_file(std::string_view bytes, const MidiSelection& selection) {
    try {
        return read(bytes, selection);
    } catch (const BadFile& bad) {
        return TuneError{bad.offset, bad.reason};
    }
}

} // namespace kiln::music
