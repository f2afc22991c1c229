// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The manual pages are written by the build from a template and the error table's source
// text, read by CMake; these tests read the pages it wrote and hold them to the table the
// programs are compiled with, so a table that grows or a reader that misreads it shows here.
#include "core/error_table.h"

#include <cctype>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace kiln {
namespace {

std::string read_page(const std::string& program) {
    const std::string path = std::string(KILN_BINARY_DIR) + "/man/" + program + ".1";
    std::ifstream in(path);
    EXPECT_TRUE(in) << path << " was not written";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// roff text back to plain text: \e is a backslash, \& at the start of a line is nothing.
std::string unroff(std::string line) {
    if (line.rfind("\\&", 0) == 0) {
        line.erase(0, 2);
    }
    std::string plain;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'e') {
            plain += '\\';
            ++i;
        } else {
            plain += line[i];
        }
    }
    return plain;
}

struct ListedError {
    int number;
    std::string text;
    bool operator==(const ListedError&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ListedError& error) {
    return out << error.number << " " << error.text;
}

// The entries of the ERRORS section: ".TP", ".B number", then one line of text.
std::vector<ListedError> listed_errors(const std::vector<std::string>& lines) {
    std::vector<ListedError> listed;
    bool in_errors = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(".SH ", 0) == 0) {
            in_errors = lines[i] == ".SH ERRORS";
            continue;
        }
        if (in_errors && lines[i] == ".TP" && i + 2 < lines.size() &&
            lines[i + 1].rfind(".B ", 0) == 0) {
            listed.push_back({std::stoi(lines[i + 1].substr(3)), unroff(lines[i + 2])});
            i += 2;
        }
    }
    return listed;
}

class ManualPage : public testing::TestWithParam<const char*> {};

TEST_P(ManualPage, ListsTheErrorTableInItsOrderAndWords) {
    std::vector<ListedError> expected;
    for (const ErrorDescription& error : Errors) {
        expected.push_back(
            {error.number, std::string(error.name) + ": " + std::string(error.explanation)});
    }
    EXPECT_EQ(listed_errors(lines_of(read_page(GetParam()))), expected);
}

TEST_P(ManualPage, IsThisEditionsPageWithNothingOfTheTemplateLeft) {
    const std::string program = GetParam();
    const std::string other = program == "kiln-color" ? "kiln-mono" : "kiln-color";
    const std::string page = read_page(program);
    const std::vector<std::string> lines = lines_of(page);

    std::smatch placeholder;
    EXPECT_FALSE(std::regex_search(page, placeholder, std::regex("@[A-Z_]+@")))
        << "left in the page: " << placeholder.str();

    std::string title;
    for (const std::string& line : lines) {
        if (line.rfind(".TH ", 0) == 0) {
            title = line;
            break;
        }
    }
    std::string upper = program;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_TRUE(std::regex_match(title, std::regex("\\.TH " + upper +
                                                   " 1 \"[0-9]{4}-[0-9]{2}-[0-9]{2}\" \"Kiln " +
                                                   KILN_VERSION + "\" \"User Commands\"")))
        << title;

    // The name line, every example and the other edition in SEE ALSO.
    EXPECT_NE(page.find(".SH NAME\n" + program + " \\- "), std::string::npos);
    const std::size_t examples = page.find(".SH EXAMPLES\n");
    ASSERT_NE(examples, std::string::npos);
    const std::size_t after = page.find(".SH ", examples + 1);
    const std::string example_text = page.substr(examples, after - examples);
    EXPECT_NE(example_text.find(program + " \\-\\-export"), std::string::npos);
    EXPECT_EQ(example_text.find(other), std::string::npos);
    EXPECT_NE(page.find(".SH SEE ALSO\n.BR aplay (1),\n.BR " + other +
                        " (1),\n.BR sox (1),\n.BR terminfo (5)\n"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothEditions, ManualPage, testing::Values("kiln-color", "kiln-mono"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "kiln-color" ? "Color" : "Mono";
                         });

} // namespace
} // namespace kiln
