// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/commands/options.h"

#include "app/commands/messages.h"
#include "app/screens.h"
#include "core/ascii.h"
#include "data/number_forms.h"
#include "music/note_names.h"
#include "music/rtttl.h"
#include "music/tune.h"
#include "platform/console.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <functional>
#include <getopt.h>
#include <set>
#include <utility>

namespace kiln::app {

namespace {

using platform::Console;

// The values getopt_long gives back for the long options without a short form: above any
// character, so that none is taken for a short option.
enum OptionId : int {
    Help = 'h',
    Version = 'V',
    File = 256,
    List,
    Add,
    Delete,
    Export,
    Type,
    Rate,
    Force,
    Play,
    All,
    Record,
    Tone,
    Import,
    Track,
    Channel,
    Tempo,
};

const std::string RateHelp =
    "an audio file's sample rate, " +
    range_text(CommandOptions::LowestRateHz, CommandOptions::HighestRateHz) + " (default " +
    std::to_string(CommandOptions::DefaultRateHz) + ")";

const std::string TempoHelp = "an RTTTL export's tempo in beats a minute, " +
                              range_text(music::LowestRtttlTempo, music::HighestRtttlTempo) +
                              " (default the tempo that fits the tones best)";

// Every option, in the order --help shows them and getopt_long names them when a shortened one
// is ambiguous. An option is added here, with its case in parse_command_line.
struct Option {
    const char* name;
    int id;
    const char* value;      // its value as --help shows it; nullptr: it takes none
    const char* value_name; // what its value is, for "--rate needs ..."
    const char* help;
    bool once = false;  // given twice is a mistake
    bool tones = false; // one of the TONES, which --help lists apart
};

const std::array<Option, 18> Options = {{
    {"file", File, "PATH", "a data file", "use PATH as the data file instead of SOUND.DTA", true},
    {"list", List, nullptr, nullptr,
     "print the records, one a line, tab-separated: number, beat, duration, seconds, nearest "
     "note and cents"},
    {"add", Add, "BEAT,DURATION", "BEAT,DURATION",
     "save a tone at the end of the data file, as key 2 does; may be repeated"},
    {"delete", Delete, "N", "a record number",
     "delete record N, as Del in the browser does; may be repeated (each N is the record's "
     "number before any)"},
    {"import", Import, "FILE", "a file name",
     "add a tune's notes at the end of the data file, all in one change: a MIDI file (.mid, "
     ".midi) or an RTTTL text (.rtttl); FILE - is standard input",
     true},
    {"track", Track, "N", "a track number",
     "import track N of the MIDI file alone (1 is the first; default every track)", true},
    {"channel", Channel, "N", "a channel number",
     "import MIDI channel N alone, 1 to 16 (default every channel but 10, the drums)", true},
    {"export", Export, "OUT", "a file name",
     "write the TONES to the file OUT, without the screen; .wav, .flac, .ogg, .mid or .rtttl "
     "chooses the format; OUT - is standard output (not a terminal)",
     true},
    {"type", Type, "TYPE", "wav, flac, ogg, midi or rtttl",
     "the format, wav, flac, ogg, midi or rtttl (needed when OUT or FILE is -)", true},
    {"rate", Rate, "HZ", "a sample rate in hertz", RateHelp.c_str(), true},
    {"tempo", Tempo, "BPM", "a tempo in beats a minute", TempoHelp.c_str(), true},
    {"force", Force, nullptr, nullptr, "replace OUT if it exists"},
    {"play", Play, nullptr, nullptr, "play the TONES without the screen, then end"},
    {"help", Help, nullptr, nullptr, "show this help and end"},
    {"version", Version, nullptr, nullptr, "show the version and end"},
    {"all", All, nullptr, nullptr, "every record of the data file", false, true},
    {"record", Record, "N", "a record number", "record N (1 is the first); may be repeated", false,
     true},
    {"tone", Tone, "BEAT,DURATION", "BEAT,DURATION",
     "a tone instead of records, such as 440,18 or A4,18; may be repeated", false, true},
}};

// The modes, in the order one is chosen: two given together are refused, named in this order.
struct ModeOption {
    CommandOptions::Mode mode;
    int id;
    const char* usage; // the rest of its line in --help's usage
};

constexpr std::array<ModeOption, 6> Modes = {{
    {CommandOptions::Mode::Export, Export,
     "--export OUT [--type TYPE] [--file PATH] [--rate HZ] [--tempo BPM] [--force] TONES"},
    {CommandOptions::Mode::Play, Play, "--play [--file PATH] TONES"},
    {CommandOptions::Mode::List, List, "--list [--file PATH] [--all | --record N...]"},
    {CommandOptions::Mode::Add, Add, "--add BEAT,DURATION... [--file PATH]"},
    {CommandOptions::Mode::Delete, Delete, "--delete N... [--file PATH]"},
    {CommandOptions::Mode::Import, Import,
     "--import FILE [--type TYPE] [--track N] [--channel N] [--file PATH]"},
}};

const Option& option_with_id(int id) {
    return *std::find_if(Options.begin(), Options.end(),
                         [id](const Option& option) { return option.id == id; });
}

std::string long_name(int id) {
    return "--" + std::string(option_with_id(id).name);
}

// A record number: decimal digits alone, from 1, of any length.
std::optional<RecordNumber> record_number(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), data::is_digit)) {
        return std::nullopt;
    }
    const std::string_view digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    if (digits.empty()) {
        return std::nullopt;
    }
    std::size_t value = 0;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc()) {
        value = SIZE_MAX;
    }
    return RecordNumber{value, std::string(digits)};
}

// Whether `number` lies from `lowest` to `highest`, both above 0, compared exactly (before it
// is rounded to a single, which would take 67108865 for 67108864). A mantissa has its top bit
// set, so the exponent orders magnitudes first.
bool within(const data::ExtendedNumber& number, std::int64_t lowest, std::int64_t highest) {
    const auto magnitude = [](const data::ExtendedNumber& x) {
        return std::pair(x.mantissa == 0 ? INT_MIN : x.exponent, x.mantissa);
    };
    return !number.negative &&
           magnitude(data::ExtendedNumber::whole(lowest)) <= magnitude(number) &&
           magnitude(number) <= magnitude(data::ExtendedNumber::whole(highest));
}

// BEAT,DURATION within the editor's limits, or why not. The beat is hertz or a note name;
// a number is read as the data file reads one, and the beat is the tone generator's if its
// whole-hertz rounding is.
std::variant<CommandLineTone, Usage> command_line_tone(std::string_view text) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
        return Usage::NotBeatAndDuration;
    }
    const std::string_view beat_text = text.substr(0, comma);
    const std::optional<data::ExtendedNumber> number = data::read_number_text(beat_text);
    const std::optional<data::ExtendedNumber> duration =
        data::read_number_text(text.substr(comma + 1));
    float beat = 0; // a number far outside the tone generator's beats (1e40 has no single)
    if (equals_ignoring_ascii_case(beat_text, RestName)) {
        beat = static_cast<float>(music::RestBeatHz);
    } else if (number) {
        if (within(*number, Console::LowestToneHz - 1, Console::HighestToneHz + 1)) {
            beat = data::store_single(*number);
        }
    } else if (const char first = ascii_lower(beat_text.empty() ? '\0' : beat_text[0]);
               first >= 'a' && first <= 'z') {
        const auto note = music::read_note_name(beat_text);
        if (const auto* fault = std::get_if<music::NoteNameFault>(&note)) {
            return *fault == music::NoteNameFault::Letter   ? Usage::NoteLetter
                   : *fault == music::NoteNameFault::Octave ? Usage::NoteOctave
                                                            : Usage::NoteCents;
        }
        beat = music::beat_of_hundredths(std::get<int>(note));
    } else {
        return Usage::NotABeat;
    }
    if (!duration) {
        return Usage::DurationNotANumber;
    }
    if (tone_fault(beat, 1) != ToneFault::None) { // the one rule, on the beat alone
        return Usage::BeatOutOfRange;
    }
    const auto longest = static_cast<std::int64_t>(Console::LongestToneTicks);
    if (!within(*duration, 1, longest)) {
        return Usage::DurationOutOfRange;
    }
    return CommandLineTone{beat, data::store_single(*duration)};
}

// What a file holds: audio of one of the formats, or a tune.
struct FileType {
    audio_file::AudioFileFormat format = audio_file::AudioFileFormat::Wav;
    std::optional<TuneForm> tune;
};

// The type a file name asks for by its extension, in any letter case.
std::optional<FileType> type_for_name(const std::filesystem::path& path) {
    const std::string extension = ascii_lower(path.extension().string());
    if (extension == ".mid" || extension == ".midi") {
        return FileType{.tune = TuneForm::Midi};
    }
    if (extension == ".rtttl") {
        return FileType{.tune = TuneForm::Rtttl};
    }
    if (const auto format = audio_file::format_for_name(path)) {
        return FileType{.format = *format, .tune = std::nullopt};
    }
    return std::nullopt;
}

// The options whose value is a whole number in decimal, the range each takes and the mistake
// one outside it is.
struct WholeNumberOption {
    int id;
    int lowest;
    int highest;
    Usage mistake;
};

constexpr std::array<WholeNumberOption, 4> WholeNumberOptions = {{
    {Rate, CommandOptions::LowestRateHz, CommandOptions::HighestRateHz, Usage::RateOutOfRange},
    {Track, 1, music::MostMidiTracks, Usage::TrackOutOfRange},
    {Channel, 1, music::MidiChannels, Usage::ChannelOutOfRange},
    {Tempo, music::LowestRtttlTempo, music::HighestRtttlTempo, Usage::TempoOutOfRange},
}};

// `text` as a whole number in decimal from `lowest` to `highest`, or nothing.
std::optional<int> whole_number(std::string_view text, int lowest, int highest) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < lowest ||
        value > highest) {
        return std::nullopt;
    }
    return value;
}

// The type --type names: "wav", "flac", "ogg", "midi" (or "mid") or "rtttl", in any letter
// case.
std::optional<FileType> type_named(std::string_view name) {
    if (name.find_first_of("./") != std::string_view::npos) {
        return std::nullopt;
    }
    return type_for_name("file." + std::string(name));
}

UsageError usage_error(Usage mistake, std::string_view what = {}, std::string_view detail = {}) {
    return UsageError{usage_text(mistake, what, detail)};
}

// Why getopt_long refused the argument it stopped at: unknown, ambiguous (two or more long
// options begin with what was given), given a value it takes none of, or missing its value.
std::string refusal(int result, int refused_id, std::string_view argument) {
    if (result == ':' || (result == '?' && refused_id != 0 && argument.starts_with("--"))) {
        return result == ':' ? usage_text(Usage::Needs, long_name(refused_id),
                                          option_with_id(refused_id).value_name)
                             : usage_text(Usage::TakesNoValue, long_name(refused_id));
    }
    if (!argument.starts_with("--")) {
        return usage_text(Usage::InvalidOption, std::string(1, static_cast<char>(refused_id)));
    }
    const std::string_view given = argument.substr(2, argument.find('=') - 2);
    std::vector<std::string> possibilities;
    for (const Option& option : Options) {
        if (std::string_view(option.name).starts_with(given)) {
            possibilities.push_back("--" + std::string(option.name));
        }
    }
    return possibilities.size() > 1
               ? ambiguous_option(argument.substr(0, argument.find('=')), possibilities)
               : usage_text(Usage::Unrecognized, argument);
}

// Where the word at `at` ends: at the next blank outside brackets, so that a usage's
// "[--rate HZ]" stays on one line.
std::size_t word_end(std::string_view text, std::size_t at) {
    int depth = 0;
    for (; at < text.size() && (text[at] != ' ' || depth > 0); ++at) {
        depth += text[at] == '[' ? 1 : text[at] == ']' ? -1 : 0;
    }
    return at;
}

// `text` in lines of at most 80 columns broken at blanks, from column `indent` on: the first
// after `lead`, on its line where the lead ends before that column, else on the next.
std::string wrapped(const std::string& lead, std::string_view text, std::size_t indent) {
    constexpr std::size_t Columns = 80;
    std::string out = lead.size() < indent || lead.empty()
                          ? lead + std::string(indent - lead.size(), ' ')
                          : lead + "\n" + std::string(indent, ' ');
    std::size_t column = indent;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = word_end(text, at);
        if (column > indent) {
            const bool fits = column + 1 + (end - at) <= Columns;
            out += fits ? std::string(" ") : "\n" + std::string(indent, ' ');
            column = fits ? column + 1 : indent;
        }
        out.append(text.substr(at, end - at));
        column += end - at;
        at = end + 1;
    }
    return out + "\n";
}

} // namespace

std::variant<CommandOptions, UsageError>
parse_command_line(std::span<const std::string_view> arguments) {
    // getopt_long wants a program name first and may reorder what follows (the operands go
    // last), so it works on a copy.
    std::vector<std::string> words = {"kiln"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<option> long_options;
    // A leading ':' has getopt_long tell a missing value (':') from an unknown option ('?') and
    // print nothing itself: the messages are ours, one line each.
    std::string short_options = ":";
    for (const Option& entry : Options) {
        long_options.push_back({entry.name,
                                entry.value != nullptr ? required_argument : no_argument, nullptr,
                                entry.id});
        if (entry.id < File) {
            short_options += static_cast<char>(entry.id);
        }
    }
    long_options.push_back({nullptr, 0, nullptr, 0});

    CommandOptions options;
    std::set<int> given;
    std::optional<FileType> type;

    // getopt_long keeps where it is in globals; 0 (not POSIX's 1) has glibc start afresh,
    // forgetting also the place inside a group of short options where the last call stopped.
    optind = 0;
    opterr = 0;
    const int argc = static_cast<int>(words.size());
    for (;;) {
        const int last_index = optind == 0 ? 1 : optind;
        const int id =
            getopt_long(argc, argv.data(), short_options.c_str(), long_options.data(), nullptr);
        if (id == -1) {
            break;
        }
        if (id == '?' || id == ':') {
            // The argument at fault: the one getopt_long has just stepped past, or the one it
            // stands on while inside a group of short options.
            const int at = optind > last_index ? optind - 1 : last_index;
            return UsageError{refusal(id, optopt, argv[static_cast<std::size_t>(at)])};
        }
        const std::string_view value = optarg != nullptr ? optarg : "";
        const std::string name = long_name(id);
        if (!given.insert(id).second && option_with_id(id).once) {
            return usage_error(Usage::GivenTwice, name);
        }

        switch (id) {
        case Help:
            options.mode = CommandOptions::Mode::Help;
            return options;
        case Version:
            options.mode = CommandOptions::Mode::Version;
            return options;
        case File:
        case Export:
        case Import:
            if (value.empty()) {
                return usage_error(Usage::Needs, name, option_with_id(id).value_name);
            }
            if (id == File) {
                options.data_file = std::filesystem::path(value);
            } else {
                (id == Export ? options.output : options.input) = value;
            }
            break;
        case Type:
            type = type_named(value);
            if (!type) {
                return usage_error(Usage::UnknownTypeName, name, value);
            }
            break;
        case Add:
        case Tone: {
            const auto tone = command_line_tone(value);
            if (const auto* mistake = std::get_if<Usage>(&tone)) {
                return usage_error(*mistake, name, value);
            }
            (id == Add ? options.additions : options.tones)
                .push_back(std::get<CommandLineTone>(tone));
            break;
        }
        case Delete:
        case Record: {
            auto record = record_number(value);
            if (!record) {
                return usage_error(Usage::NotARecordNumber, name, value);
            }
            (id == Delete ? options.deletions : options.records).push_back(std::move(*record));
            break;
        }
        case All:
            options.all = true;
            break;
        case Rate:
        case Track:
        case Channel:
        case Tempo: {
            const WholeNumberOption& range = *std::find_if(
                WholeNumberOptions.begin(), WholeNumberOptions.end(),
                [id](const WholeNumberOption& candidate) { return candidate.id == id; });
            const std::optional<int> number = whole_number(value, range.lowest, range.highest);
            if (!number) {
                return usage_error(range.mistake, name, value);
            }
            if (id == Rate) {
                options.rate_hz = *number;
            } else if (id == Track) {
                options.midi_selection.track = number;
            } else if (id == Channel) {
                options.midi_selection.channel = number;
            } else {
                options.tempo_bpm = number;
            }
            break;
        }
        case Force:
            options.force = true;
            break;
        default:
            break;
        }
    }
    // The program takes no operands: whatever getopt_long left over (after "--" too).
    if (optind < argc) {
        return usage_error(Usage::Unexpected, argv[static_cast<std::size_t>(optind)]);
    }

    if (!options.output.empty()) {
        if (!type && options.to_standard_output()) {
            return usage_error(Usage::StreamNeedsType, long_name(Export));
        }
        if (!type) {
            type = type_for_name(options.output);
        }
        if (!type) {
            return usage_error(Usage::UnknownExtension, long_name(Export), options.output.string());
        }
        options.format = type->format;
        options.tune = type->tune;
    } else if (!options.input.empty()) {
        if (!type && options.from_standard_input()) {
            return usage_error(Usage::StreamNeedsType, long_name(Import));
        }
        if (!type) {
            type = type_for_name(options.input);
            if (!type) {
                return usage_error(Usage::UnknownTuneExtension, long_name(Import),
                                   options.input.string());
            }
        }
        if (!type->tune) {
            return given.contains(Type)
                       ? usage_error(Usage::ImportTakesTunes, long_name(Import))
                       : usage_error(Usage::NotATune, long_name(Import), options.input.string());
        }
        options.tune = type->tune;
    } else if (type) {
        return usage_error(Usage::OnlyFor, long_name(Type), "--export and --import");
    }
    const ModeOption* mode = nullptr;
    for (const ModeOption& candidate : Modes) {
        if (given.contains(candidate.id)) {
            if (mode != nullptr) {
                return usage_error(Usage::NotTogether, long_name(mode->id),
                                   long_name(candidate.id));
            }
            mode = &candidate;
        }
    }
    using Mode = CommandOptions::Mode;
    options.mode = mode != nullptr ? mode->mode : Mode::Editor;
    if (options.mode != Mode::Export) {
        for (const int only_for_export : {Rate, Force, Tempo}) {
            if (given.contains(only_for_export)) {
                return usage_error(Usage::OnlyFor, long_name(only_for_export), "--export");
            }
        }
    } else if (options.tune && given.contains(Rate)) {
        return usage_error(Usage::RateOnlyForAudio, long_name(Rate),
                           options.tune == TuneForm::Midi ? "a MIDI file" : "an RTTTL text");
    } else if (options.tune != TuneForm::Rtttl && given.contains(Tempo)) {
        return usage_error(Usage::OnlyFor, long_name(Tempo), "an RTTTL export");
    }
    for (const int only_for_midi : {Track, Channel}) {
        if (given.contains(only_for_midi) &&
            (options.mode != Mode::Import || options.tune != TuneForm::Midi)) {
            return usage_error(Usage::OnlyFor, long_name(only_for_midi), "--import of a MIDI file");
        }
    }
    const bool choose_records = options.all || !options.records.empty();
    if (options.mode == Mode::Editor || options.mode == Mode::Add || options.mode == Mode::Delete ||
        options.mode == Mode::Import) {
        if (choose_records || !options.tones.empty()) {
            return usage_error(Usage::TonesOnlyToSound);
        }
        // Highest first, so that each number is the record the user saw, and each once.
        std::sort(options.deletions.begin(), options.deletions.end(),
                  [](const auto& a, const auto& b) { return a.value > b.value; });
        options.deletions.erase(std::unique(options.deletions.begin(), options.deletions.end()),
                                options.deletions.end());
        return options;
    }
    if (options.all && !options.records.empty()) {
        return usage_error(Usage::NotTogether, long_name(All), long_name(Record));
    }
    if (options.mode == Mode::List) {
        if (!options.tones.empty()) {
            return usage_error(Usage::ToneNotForList);
        }
        return options;
    }
    if (!choose_records && options.tones.empty()) {
        return usage_error(Usage::NeedsTones, long_name(mode->id));
    }
    if (!options.tones.empty() && choose_records) {
        return usage_error(Usage::ToneWithRecords);
    }
    return options;
}

std::string help_text(std::string_view program_name) {
    const std::string name(program_name);
    std::string text = wrapped("Usage: " + name, "[--file PATH]", name.size() + 8);
    for (const ModeOption& mode : Modes) {
        text += wrapped("       " + name, mode.usage, name.size() + 8);
    }
    text += "       " + name + " --help | --version\n\n";
    text += R"(A tone editor for the text terminal: pick a tone's pitch (the beat, in hertz)
and length (the duration, in clock ticks of 1/18.2 s), hear it, and keep it
in the sound data file.

Keys on the main screen:
  + and -        raise and lower the beat
  Up and Down    raise and lower the duration
  4              play the tone
  2              save the tone at the end of the data file
  3              browse the saved tones (Up, Down, 4 plays, Del deletes)
  1              draw a new random tone
  Alt-H          help pages
  Esc            quit (in the browser: back to the main screen)

The data file is SOUND.DTA in the current directory.
Sound goes to the device AUDIODEV names (such as pulse, or hw:1), else default.

Options (long ones may be shortened to any unambiguous beginning):
)";
    for (const bool tones : {false, true}) {
        if (tones) {
            text += "\nTONES, back to back in the order given:\n";
        }
        for (const Option& option : Options) {
            if (option.tones == tones) {
                const std::string short_name =
                    option.id < File ? "-" + std::string(1, static_cast<char>(option.id)) + ", "
                                     : "";
                text +=
                    wrapped("  " + short_name + "--" + option.name +
                                (option.value != nullptr ? " " + std::string(option.value) : ""),
                            option.help, 24);
            }
        }
    }
    text +=
        "\n" + wrapped("",
                       "A BEAT is " + range_text(Console::LowestToneHz, Console::HighestToneHz) +
                           " hertz, to the nearest hertz, or a note name: a letter A to G, # or b, "
                           "an octave " +
                           range_text(music::LowestOctave, music::HighestOctave) +
                           " and cents if wanted, to the hundredth (C4 is middle C, A4 is 440 Hz, "
                           "A4+25c, Eb3-10.5c), in equal temperament. A DURATION is " +
                           range_text(1, static_cast<long long>(Console::LongestToneTicks)) +
                           " ticks. Numbers are read as the data file reads them (1e3 is 1000). "
                           "A BEAT of rest is a rest: the beat " +
                           std::to_string(music::RestBeatHz) + ", which sounds as silence.",
                       0);
    return text + R"(
Exit status: 0 on success, 1 when a file, the sound or a record fails,
2 for a mistake on the command line.

Report bugs to the Kiln authors <kiln@example.org>.
)";
}

} // namespace kiln::app
