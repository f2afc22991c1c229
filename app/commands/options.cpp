// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/commands/options.h"
#include "core/ascii.h"

#include "music/note_names.h"
#include "data/number_forms.h"
#include "platform/console.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <getopt.h>
#include <utility>

namespace kiln::app {

namespace {

// The values getopt_long gives back for the long options without a short form: above any
// character, so that none is taken for a short option.
enum OptionId : int {
    Help = 'h',
    Version = 'V',
    File = 256,
    Export,
    Type,
    Play,
    Record,
    All,
    Tone,
    Rate,
    Force,
    List,
    Add,
    Delete,
};

struct Option {
    const char* name;
    int id;
    const char* value_name; // what its value is, for "--rate needs ..."; nullptr: no value
};

constexpr std::array<Option, 14> Options = {{
    {"file", File, "a data file"},
    {"export", Export, "a file name"},
    {"type", Type, "wav, flac, ogg or midi"},
    {"play", Play, nullptr},
    {"list", List, nullptr},
    {"add", Add, "BEAT,DURATION"},
    {"delete", Delete, "a record number"},
    {"record", Record, "a record number"},
    {"all", All, nullptr},
    {"tone", Tone, "BEAT,DURATION"},
    {"rate", Rate, "a sample rate in hertz"},
    {"force", Force, nullptr},
    {"help", Help, nullptr},
    {"version", Version, nullptr},
}};

// A leading ':' has getopt_long tell a missing value (':') from an unknown option ('?') and
// print nothing itself: the messages are ours, one line each.
constexpr const char* ShortOptions = ":hV";

const Option* option_with_id(int id) {
    for (const Option& option : Options) {
        if (option.id == id) {
            return &option;
        }
    }
    return nullptr;
}

std::string in_quotes(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// A whole number written in decimal digits alone, that fits `Number` (a size_t is 32 bits on
// some machines Debian builds for: a larger record number must not wrap round to a small one).
template <typename Number> std::optional<Number> whole_number(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return std::nullopt; // from_chars would take a minus sign for a signed Number
    }
    Number value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// A number in plain decimal notation ("440", "2.5", "-3", ".5"), as the editor shows them,
// read as the data file's numbers are read: in the reading's extended precision, worked in
// integers, so that the same digits give the same value on every machine and in every locale.
std::optional<data::ExtendedNumber> decimal_number(std::string_view text) {
    std::size_t at = text.starts_with('-') || text.starts_with('+') ? 1 : 0;
    std::size_t digits = 0;
    bool point = false;
    for (; at < text.size(); ++at) {
        if (data::is_digit(text[at])) {
            ++digits;
        } else if (text[at] == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    data::NumberReader reader(text);
    return reader.read_item();
}

// Whether `number` lies from `lowest` to `highest`, compared exactly (before it is rounded
// to a single, which would take 67108865 for 67108864).
bool within(const data::ExtendedNumber& number, std::int64_t lowest, std::int64_t highest) {
    const auto less = [](const data::ExtendedNumber& a, const data::ExtendedNumber& b) {
        const auto sign = [](const data::ExtendedNumber& x) {
            return x.mantissa == 0 ? 0 : x.negative ? -1 : 1;
        };
        if (sign(a) != sign(b)) {
            return sign(a) < sign(b);
        }
        if (sign(a) == 0 || (a.exponent == b.exponent && a.mantissa == b.mantissa)) {
            return false;
        }
        // Both have the top bit of the mantissa set: the exponent orders them first.
        const bool smaller_magnitude =
            a.exponent != b.exponent ? a.exponent < b.exponent : a.mantissa < b.mantissa;
        return sign(a) > 0 ? smaller_magnitude : !smaller_magnitude;
    };
    return !less(number, data::ExtendedNumber::whole(lowest)) &&
           !less(data::ExtendedNumber::whole(highest), number);
}

// BEAT,DURATION within the editor's limits, or why not. The beat is hertz or a note name.
std::variant<CommandLineTone, std::string> command_line_tone(std::string_view text) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
        return "give BEAT,DURATION, such as 440,18 or A4,18";
    }
    const std::string_view beat_text = text.substr(0, comma);
    const std::optional<int> note_cents = music::cents_of_note_name(beat_text);
    const std::optional<data::ExtendedNumber> beat_number = decimal_number(beat_text);
    const std::optional<data::ExtendedNumber> duration = decimal_number(text.substr(comma + 1));
    if (!note_cents && !beat_number) {
        return "the beat is neither a number nor a note name";
    }
    if (!duration) {
        return "the duration is not a number";
    }
    using platform::Console;
    const float beat = note_cents ? music::beat_of_cents(*note_cents) : 0;
    const bool beat_in_range =
        note_cents ? beat >= Console::LowestToneHz && beat <= Console::HighestToneHz
                   : within(*beat_number, Console::LowestToneHz, Console::HighestToneHz);
    if (!beat_in_range) {
        return "the beat must be from " + std::to_string(Console::LowestToneHz) + " to " +
               std::to_string(Console::HighestToneHz) + " hertz";
    }
    const auto longest = static_cast<std::int64_t>(Console::LongestToneTicks);
    if (!within(*duration, 1, longest)) {
        return "the duration must be from 1 to " + std::to_string(longest) + " ticks";
    }
    // Within those limits a number is far from too large for a single.
    return CommandLineTone{note_cents ? beat : data::store_single(*beat_number),
                           data::store_single(*duration)};
}

// What an export writes: an audio file of one of the formats, or a MIDI file.
struct ExportType {
    audio_file::AudioFileFormat format = audio_file::AudioFileFormat::Wav;
    bool midi = false;
};

bool is_midi_extension(const std::string& extension) {
    const std::string lowered = ascii_lower(extension);
    return lowered == ".mid" || lowered == ".midi";
}

// The type a file name asks for by its extension, in any letter case.
std::optional<ExportType> type_for_name(const std::filesystem::path& path) {
    if (is_midi_extension(path.extension().string())) {
        return ExportType{.midi = true};
    }
    if (const auto format = audio_file::format_for_name(path)) {
        return ExportType{.format = *format};
    }
    return std::nullopt;
}

// The type --type names: "wav", "flac", "ogg" or "midi" (or "mid"), in any letter case.
std::optional<ExportType> type_named(std::string_view name) {
    if (name.find_first_of("./") != std::string_view::npos) {
        return std::nullopt;
    }
    return type_for_name("file." + std::string(name));
}

UsageError usage_error(std::string message) {
    return UsageError{std::move(message)};
}

// Why getopt_long refused the argument it stopped at: unknown, ambiguous (two or more long
// options begin with what was given), given a value it takes none of, or missing its value.
std::string refusal(int result, int refused_id, std::string_view argument) {
    if (result == ':' || (result == '?' && refused_id != 0 && argument.starts_with("--"))) {
        const Option* option = option_with_id(refused_id);
        const std::string name = "--" + std::string(option != nullptr ? option->name : "");
        if (result == ':') {
            return name + " needs " + option->value_name;
        }
        return name + " takes no value";
    }
    if (!argument.starts_with("--")) {
        return "invalid option -- " + in_quotes(std::string(1, static_cast<char>(refused_id)));
    }
    const std::string_view given = argument.substr(2, argument.find('=') - 2);
    std::string possibilities;
    int matches = 0;
    for (const Option& option : Options) {
        if (std::string_view(option.name).starts_with(given)) {
            possibilities += " " + in_quotes("--" + std::string(option.name));
            ++matches;
        }
    }
    if (matches > 1) {
        return "option " + in_quotes(argument.substr(0, argument.find('='))) +
               " is ambiguous; possibilities:" + possibilities;
    }
    return "unrecognized option " + in_quotes(argument);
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
    for (const Option& entry : Options) {
        long_options.push_back({entry.name,
                                entry.value_name != nullptr ? required_argument : no_argument,
                                nullptr, entry.id});
    }
    long_options.push_back({nullptr, 0, nullptr, 0});

    CommandOptions options;
    bool play_given = false;
    bool list_given = false;
    bool rate_given = false; // the rate has a default, so the field cannot tell
    std::optional<ExportType> type;

    // getopt_long keeps where it is in globals; 0 (not POSIX's 1) has glibc start afresh,
    // forgetting also the place inside a group of short options where the last call stopped.
    optind = 0;
    opterr = 0;
    const int argc = static_cast<int>(words.size());
    for (;;) {
        const int last_index = optind == 0 ? 1 : optind;
        const int id = getopt_long(argc, argv.data(), ShortOptions, long_options.data(), nullptr);
        if (id == -1) {
            break;
        }
        if (id == '?' || id == ':') {
            // The argument at fault: the one getopt_long has just stepped past, or the one it
            // stands on while inside a group of short options.
            const int at = optind > last_index ? optind - 1 : last_index;
            return usage_error(refusal(id, optopt, argv[static_cast<std::size_t>(at)]));
        }
        const std::string_view value = optarg != nullptr ? optarg : "";
        const Option* option = option_with_id(id);
        const std::string name = "--" + std::string(option->name);
        const std::string named_value = name + " " + in_quotes(value);

        switch (id) {
        case Help:
            options.mode = CommandOptions::Mode::Help;
            return options;
        case Version:
            options.mode = CommandOptions::Mode::Version;
            return options;
        case File:
            if (options.data_file) {
                return usage_error("--file given twice");
            }
            if (value.empty()) {
                return usage_error("--file needs a data file");
            }
            options.data_file = std::filesystem::path(value);
            break;
        case Export:
            if (!options.output.empty()) {
                return usage_error("--export given twice");
            }
            if (value.empty()) {
                return usage_error("--export needs a file name");
            }
            options.output = std::filesystem::path(value);
            break;
        case Type:
            if (type) {
                return usage_error("--type given twice");
            }
            type = type_named(value);
            if (!type) {
                return usage_error(named_value + ": unknown file type; use wav, flac, ogg or midi");
            }
            break;
        case Play:
            play_given = true;
            break;
        case List:
            list_given = true;
            break;
        case Add: {
            auto tone = command_line_tone(value);
            if (const auto* reason = std::get_if<std::string>(&tone)) {
                return usage_error(named_value + ": " + *reason);
            }
            options.additions.push_back(std::get<CommandLineTone>(tone));
            break;
        }
        case Delete: {
            const auto record = whole_number<std::size_t>(value);
            if (!record || *record == 0) {
                return usage_error(named_value + ": not a record number (1 is the first)");
            }
            options.deletions.push_back(*record);
            break;
        }
        case Record: {
            const auto record = whole_number<std::size_t>(value);
            if (!record || *record == 0) {
                return usage_error(named_value + ": not a record number (1 is the first)");
            }
            options.records.push_back(*record);
            break;
        }
        case All:
            options.all = true;
            break;
        case Tone: {
            auto tone = command_line_tone(value);
            if (const auto* reason = std::get_if<std::string>(&tone)) {
                return usage_error(named_value + ": " + *reason);
            }
            options.tones.push_back(std::get<CommandLineTone>(tone));
            break;
        }
        case Rate: {
            if (rate_given) {
                return usage_error("--rate given twice");
            }
            const auto rate = whole_number<int>(value);
            if (!rate || *rate < CommandOptions::LowestRateHz ||
                *rate > CommandOptions::HighestRateHz) {
                return usage_error(named_value +
                                   ": the sample rate must be from 8000 to 192000 hertz");
            }
            rate_given = true;
            options.rate_hz = *rate;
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
        return usage_error("unexpected argument " +
                           in_quotes(argv[static_cast<std::size_t>(optind)]));
    }

    if (!options.output.empty()) {
        if (!type && options.to_standard_output()) {
            return usage_error("--export - needs --type wav, flac, ogg or midi");
        }
        if (!type) {
            type = type_for_name(options.output);
        }
        if (!type) {
            return usage_error("--export " + in_quotes(options.output.string()) +
                               ": unknown file type; use .wav, .flac, .ogg or .mid, or --type");
        }
        options.format = type->format;
        options.midi = type->midi;
    } else if (type) {
        return usage_error("--type is only for --export");
    }
    const bool export_given = !options.output.empty(); // an empty name is refused above
    // One mode at a time: each pair named as the user gave them, in the table's order.
    const std::array<std::pair<const char*, bool>, 5> modes = {{
        {"--export", export_given},
        {"--play", play_given},
        {"--list", list_given},
        {"--add", !options.additions.empty()},
        {"--delete", !options.deletions.empty()},
    }};
    const char* first_mode = nullptr;
    for (const auto& [mode_name, given] : modes) {
        if (!given) {
            continue;
        }
        if (first_mode != nullptr) {
            return usage_error(std::string(first_mode) + " and " + mode_name +
                               " cannot be used together");
        }
        first_mode = mode_name;
    }
    using Mode = CommandOptions::Mode;
    options.mode = export_given                 ? Mode::Export
                   : play_given                 ? Mode::Play
                   : list_given                 ? Mode::List
                   : !options.additions.empty() ? Mode::Add
                   : !options.deletions.empty() ? Mode::Delete
                                                : Mode::Editor;
    if (!export_given) {
        if (rate_given) {
            return usage_error("--rate is only for --export");
        }
        if (options.force) {
            return usage_error("--force is only for --export");
        }
    } else if (options.midi && rate_given) {
        return usage_error("--rate is only for audio files: a MIDI file has no sample rate");
    }
    const bool choose_records = options.all || !options.records.empty();
    const bool choose_tones = choose_records || !options.tones.empty();
    if (options.mode == Mode::Editor || options.mode == Mode::Add || options.mode == Mode::Delete) {
        if (choose_tones) {
            return usage_error("--all, --record and --tone are for --export, --play and --list");
        }
        if (options.mode == Mode::Delete) {
            // Highest first, so that each number is the record the user saw, and each once.
            std::sort(options.deletions.begin(), options.deletions.end(), std::greater<>());
            options.deletions.erase(std::unique(options.deletions.begin(), options.deletions.end()),
                                    options.deletions.end());
        }
        return options;
    }
    if (options.mode == Mode::List) {
        if (!options.tones.empty()) {
            return usage_error("--tone is not for --list: it lists the data file's records");
        }
        if (options.all && !options.records.empty()) {
            return usage_error("--all and --record cannot be used together");
        }
        return options;
    }
    const std::string mode = export_given ? "--export" : "--play";
    if (!choose_tones) {
        return usage_error(mode + " needs --all, --record or --tone");
    }
    if (options.all && !options.records.empty()) {
        return usage_error("--all and --record cannot be used together");
    }
    if (!options.tones.empty() && (options.all || !options.records.empty())) {
        return usage_error("--tone cannot be used with --all or --record");
    }
    return options;
}

} // namespace kiln::app
