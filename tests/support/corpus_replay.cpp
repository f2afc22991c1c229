// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors

// Runs a fuzz target's entry point once on every input of its corpus, in name order, without
// libFuzzer: what the fuzzer ever kept is checked again on every build, with the ordinary
// compiler. An input that fails ends the run as it ends the fuzzer, with a trap or an abort;
// the last name printed is the input that did it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// A corpus folder's files, or a single input file.
bool add_inputs(const std::filesystem::path& place, std::vector<std::filesystem::path>& inputs) {
    std::error_code error;
    if (std::filesystem::is_regular_file(place, error)) {
        inputs.push_back(place);
        return true;
    }
    std::filesystem::directory_iterator entries(place, error);
    if (error) {
        return false;
    }
    for (const auto& entry : entries) {
        if (entry.is_regular_file()) {
            inputs.push_back(entry.path());
        }
    }
    return true;
}

bool read_file(const std::filesystem::path& path, std::string& bytes) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    std::ifstream in(path, std::ios::binary);
    if (error || !in) {
        return false;
    }
    bytes.resize(size);
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    return in.gcount() == static_cast<std::streamsize>(size);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s corpus-folder-or-file...\n", argv[0]);
        return 2;
    }
    std::vector<std::filesystem::path> inputs;
    for (int index = 1; index < argc; ++index) {
        if (!add_inputs(argv[index], inputs)) {
            std::fprintf(stderr, "no corpus at %s\n", argv[index]);
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "the corpus holds no inputs\n");
        return 2;
    }
    std::sort(inputs.begin(), inputs.end());

    std::string bytes;
    for (const auto& input : inputs) {
        if (!read_file(input, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", input.c_str());
            return 2;
        }
        std::printf("%s (%zu bytes)\n", input.c_str(), bytes.size());
        std::fflush(stdout);
        // A block of exactly the input's size, as libFuzzer passes it, so that a sanitizer
        // sees a read one byte past the end.
        const auto data = std::make_unique<std::uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), data.get());
        LLVMFuzzerTestOneInput(data.get(), bytes.size());
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
