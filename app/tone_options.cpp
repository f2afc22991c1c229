// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/tone_options.h"

#include "platform/console.h"

#include <array>
#include <charconv>
#include <cmath>
#include <getopt.h>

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
};

struct Option {
    const char* name;
    int id;
    const char* value_name; // what its value is, for "--rate needs ..."; nullptr: no value
};

constexpr std::array<Option, 11> Options = {{
    {"file", File, "a data file"},
    {"export", Export, "a file name"},
    {"type", Type, "wav, flac or ogg"},
    {"play", Play, nullptr},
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

// A number in plain decimal notation ("440", "2.5", "-3"), as the editor shows them.
std::optional<double> decimal_number(std::string_view text) {
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// BEAT,DURATION within the editor's limits, or why not.
std::variant<CommandLineTone, std::string> command_line_tone(std::string_view text) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
        return "give BEAT,DURATION, such as 440,18";
    }
    const std::optional<double> beat = decimal_number(text.substr(0, comma));
    const std::optional<double> duration = decimal_number(text.substr(comma + 1));
    if (!beat) {
        return "the beat is not a number";
    }
    if (!duration) {
        return "the duration is not a number";
    }
    using platform::Console;
    if (!(*beat >= Console::LowestToneHz && *beat <= Console::HighestToneHz)) {
        return "the beat must be from " + std::to_string(Console::LowestToneHz) + " to " +
               std::to_string(Console::HighestToneHz) + " hertz";
    }
    if (!(*duration >= 1 && *duration <= Console::LongestToneTicks)) {
        return "the duration must be from 1 to " +
               std::to_string(static_cast<long long>(Console::LongestToneTicks)) + " ticks";
    }
    return CommandLineTone{static_cast<float>(*beat), static_cast<float>(*duration)};
}

// The format --type names: "wav", "flac" or "ogg", in any letter case.
std::optional<audio_file::AudioFileFormat> format_named(std::string_view name) {
    if (name.find_first_of("./") != std::string_view::npos) {
        return std::nullopt;
    }
    return audio_file::format_for_name("file." + std::string(name));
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

std::variant<ToneOptions, UsageError>
parse_tone_options(std::span<const std::string_view> arguments) {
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

    ToneOptions options;
    bool play_given = false;
    bool rate_given = false; // the rate has a default, so the field cannot tell
    std::optional<audio_file::AudioFileFormat> type;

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
            options.mode = ToneOptions::Mode::Help;
            return options;
        case Version:
            options.mode = ToneOptions::Mode::Version;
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
            type = format_named(value);
            if (!type) {
                return usage_error(named_value + ": unknown file type; use wav, flac or ogg");
            }
            break;
        case Play:
            play_given = true;
            break;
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
            if (!rate || *rate < ToneOptions::LowestRateHz || *rate > ToneOptions::HighestRateHz) {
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
        if (type) {
            options.format = *type;
        } else if (options.to_standard_output()) {
            return usage_error("--export - needs --type wav, flac or ogg");
        } else if (const auto format = audio_file::format_for_name(options.output)) {
            options.format = *format;
        } else {
            return usage_error("--export " + in_quotes(options.output.string()) +
                               ": unknown file type; use .wav, .flac or .ogg, or --type");
        }
    } else if (type) {
        return usage_error("--type is only for --export");
    }
    const bool export_given = !options.output.empty(); // an empty name is refused above
    if (export_given && play_given) {
        return usage_error("--export and --play cannot be used together");
    }
    options.mode = export_given ? ToneOptions::Mode::Export
                   : play_given ? ToneOptions::Mode::Play
                                : ToneOptions::Mode::Editor;
    if (!export_given) {
        if (rate_given) {
            return usage_error("--rate is only for --export");
        }
        if (options.force) {
            return usage_error("--force is only for --export");
        }
    }
    const bool choose_tones = options.all || !options.records.empty() || !options.tones.empty();
    if (options.mode == ToneOptions::Mode::Editor) {
        if (choose_tones) {
            return usage_error("--all, --record and --tone are for --export and --play");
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
