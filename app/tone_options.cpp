// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/tone_options.h"

#include "platform/console.h"

#include <array>
#include <charconv>
#include <cmath>

namespace kiln::app {

namespace {

enum class OptionId { File, Export, Play, Record, All, Tone, Rate, Force };

struct Option {
    OptionId id;
    std::string_view name;
    std::string_view value_name; // what its value is, for "--rate needs ..."; empty: no value
};

constexpr std::array<Option, 8> Options = {{
    {OptionId::File, "--file", "a data file"},
    {OptionId::Export, "--export", "a file name"},
    {OptionId::Play, "--play", ""},
    {OptionId::Record, "--record", "a record number"},
    {OptionId::All, "--all", ""},
    {OptionId::Tone, "--tone", "BEAT,DURATION"},
    {OptionId::Rate, "--rate", "a sample rate in hertz"},
    {OptionId::Force, "--force", ""},
}};

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// A whole number written in decimal digits alone.
std::optional<unsigned long long> whole_number(std::string_view text) {
    unsigned long long value = 0;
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

UsageError usage_error(std::string message) {
    return UsageError{std::move(message)};
}

} // namespace

std::variant<ToneOptions, UsageError>
parse_tone_options(std::span<const std::string_view> arguments) {
    ToneOptions options;
    bool play_given = false;
    bool rate_given = false; // the rate has a default, so the field cannot tell

    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string_view argument = arguments[index];
        std::string_view name = argument;
        std::optional<std::string_view> attached;
        if (const std::size_t equals = argument.find('=');
            argument.starts_with("--") && equals != std::string_view::npos) {
            name = argument.substr(0, equals);
            attached = argument.substr(equals + 1);
        }
        const Option* option = nullptr;
        for (const Option& candidate : Options) {
            if (candidate.name == name) {
                option = &candidate;
            }
        }
        if (option == nullptr) {
            return usage_error("unexpected argument " + quoted(argument));
        }

        std::string_view value;
        if (option->value_name.empty()) {
            if (attached) {
                return usage_error(std::string(name) + " takes no value");
            }
        } else if (attached) {
            value = *attached;
        } else if (index + 1 < arguments.size() && !arguments[index + 1].starts_with("--")) {
            value = arguments[++index];
        } else {
            return usage_error(std::string(name) + " needs " + std::string(option->value_name));
        }
        const std::string named_value = std::string(name) + " " + quoted(value);

        switch (option->id) {
        case OptionId::File:
            if (options.data_file) {
                return usage_error("--file given twice");
            }
            if (value.empty()) {
                return usage_error("--file needs a data file");
            }
            options.data_file = std::filesystem::path(value);
            break;
        case OptionId::Export: {
            if (!options.output.empty()) {
                return usage_error("--export given twice");
            }
            if (value.empty()) {
                return usage_error("--export needs a file name");
            }
            const auto format = audio_file::format_for_name(value);
            if (!format) {
                return usage_error(named_value + ": unknown file type; use .wav, .flac or .ogg");
            }
            options.output = std::filesystem::path(value);
            options.format = *format;
            break;
        }
        case OptionId::Play:
            play_given = true;
            break;
        case OptionId::Record: {
            const auto record = whole_number(value);
            if (!record || *record == 0) {
                return usage_error(named_value + ": not a record number (1 is the first)");
            }
            options.records.push_back(static_cast<std::size_t>(*record));
            break;
        }
        case OptionId::All:
            options.all = true;
            break;
        case OptionId::Tone: {
            auto tone = command_line_tone(value);
            if (const auto* reason = std::get_if<std::string>(&tone)) {
                return usage_error(named_value + ": " + *reason);
            }
            options.tones.push_back(std::get<CommandLineTone>(tone));
            break;
        }
        case OptionId::Rate: {
            if (rate_given) {
                return usage_error("--rate given twice");
            }
            const auto rate = whole_number(value);
            if (!rate || *rate < ToneOptions::LowestRateHz || *rate > ToneOptions::HighestRateHz) {
                return usage_error(named_value +
                                   ": the sample rate must be from 8000 to 192000 hertz");
            }
            rate_given = true;
            options.rate_hz = static_cast<int>(*rate);
            break;
        }
        case OptionId::Force:
            options.force = true;
            break;
        }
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
