// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "scenario.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace kiln::app::scenario {

// An empty folder, which is the default argument, stands for the current directory.
ProgramRun::ProgramRun(const Script& script, const std::filesystem::path& folder)
    : ProgramRun(script,
                 files::open_data_file(folder.empty() ? std::filesystem::path(".") : folder)) {}

// The whole program runs inside this constructor, so the accessors read the results of a finished
// run. The console is built on the host, so the host must be made first and, by the order of the
// members, is destroyed last.
ProgramRun::ProgramRun(const Script& script, std::shared_ptr<files::DataFile> data_file) {
    platform::sim::SimHost::Options options;
    options.keys = script.keys;
    options.snapshot_times = script.looks;
    options.events = script.events;
    options.run_until = script.run_until;
    options.start_time = script.start_time;
    host_ = std::make_unique<platform::sim::SimHost>(options);
    console_ = std::make_unique<platform::Console>(*host_, *host_);
    try {
        status_ = run_program(*console_, std::move(data_file));
    } catch (const platform::sim::SimulationEnd&) {
        // The simulation ended before the program returned; the screens and tones up to then can
        // still be read. Other exceptions leave the constructor.
        status_ = -1;
    }
}

std::vector<platform::ScheduledTone> ProgramRun::tones_after(Counts from) const {
    std::vector<platform::ScheduledTone> heard;
    for (const auto& tone : tones()) {
        // A tone already sounding at `from` is left out, and so are rests, which are logged with
        // frequency 0.
        if (tone.start >= from && tone.frequency_hz != 0) {
            heard.push_back(tone);
        }
    }
    return heard;
}

std::string row_text(const platform::TextScreen& screen, int row) {
    std::string text;
    for (int column = 1; column <= platform::TextScreen::Columns; ++column) {
        text += static_cast<char>(screen.cell(row, column).code);
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

std::string text_from(const platform::TextScreen& screen, int row, int column) {
    std::string text = row_text(screen, row);
    // Columns count from 1: in a text of 10 characters, column 10 gives the last one and column 11
    // an empty string. Without the check, column 12 would make substr throw.
    return text.size() >= static_cast<std::size_t>(column) ? text.substr(column - 1) : "";
}

std::string word_at(const platform::TextScreen& screen, int row, int column) {
    std::string word;
    for (; column <= platform::TextScreen::Columns; ++column) {
        const char c = static_cast<char>(screen.cell(row, column).code);
        // A blank ends the word only once it has begun, so blanks before "38" are skipped; a row
        // that is blank from there on gives an empty string.
        if (c == ' ' && !word.empty()) {
            break;
        }
        if (c != ' ') {
            word += c;
        }
    }
    return word;
}

bool on_main_screen(const platform::TextScreen& screen) {
    return text_from(screen, 8, 17).starts_with("The Sound Beat =");
}

void expect_golden(const std::string& name, const platform::TextScreen& screen) {
    const std::filesystem::path file = std::filesystem::path(KILN_GOLDEN_DIR) / (name + ".screen");
    const std::string actual = platform::sim::dump_screen(screen);
    if (const char* update = std::getenv("KILN_UPDATE_GOLDEN"); update && *update == '1') {
        // An update run overwrites the file and compares nothing, so it passes whatever the screen
        // holds.
        std::ofstream(file, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(file, std::ios::binary);
    // A failed ASSERT_TRUE returns from this function only; the calling test goes on.
    ASSERT_TRUE(in) << "no golden screen " << file << " (KILN_UPDATE_GOLDEN=1 writes it)";
    std::stringstream expected;
    expected << in.rdbuf();
    // Line by line, so that a failure names the block and the row that differ.
    std::istringstream want(expected.str());
    std::istringstream got(actual);
    std::string want_line, got_line, block = "legend";
    int row = 0;
    while (std::getline(got, got_line)) {
        if (!std::getline(want, want_line)) {
            // A golden file that is too short fails on each screen line it lacks.
            want_line = "(end of file)";
        }
        if (got_line == "glyphs" || got_line == "foreground" || got_line == "background") {
            block = got_line;
            // The heading itself counts as row 0, so the line after it is reported as row 1.
            row = 0;
        } else {
            ++row;
        }
        EXPECT_EQ(got_line, want_line) << name << ": " << block << " row " << row;
    }
    EXPECT_FALSE(std::getline(want, want_line)) << name << ": golden file goes on after the screen";
}

TemporaryFolder::TemporaryFolder() {
    // mkdtemp replaces the X's in place, so the pattern must be a writable string; afterwards it
    // holds the folder's real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "kiln-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TemporaryFolder::read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void TemporaryFolder::write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
}

} // namespace kiln::app::scenario
