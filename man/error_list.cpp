// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Writes a manual page with its list of run-time errors filled in from the program's own
// table, so the page can never name a number the program does not give, or miss one.
// Usage: error_list TEMPLATE OUTPUT; the template's line holding the marker becomes the list.
#include "core/error_table.h"

#include <cctype>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: error_list TEMPLATE OUTPUT\n";
        return 2;
    }
    std::ifstream page(argv[1]);
    std::ofstream out(argv[2]);
    bool listed = false;
    for (std::string line; std::getline(page, line);) {
        if (line.find("KILN-ERROR-LIST") == std::string::npos) {
            out << line << '\n';
            continue;
        }
        for (const kiln::ErrorDescription& error : kiln::Errors) {
            out << ".TP\n.B " << error.number << '\n' << error.name << ": " << error.explanation
                << '\n';
        }
        listed = true;
    }
    out.close();
    if (!page.eof() || !listed || !out) {
        std::cerr << "error_list: " << argv[1] << " could not be read, or has no list marker, or "
                  << argv[2] << " could not be written\n";
        return 1;
    }
    return 0;
}
