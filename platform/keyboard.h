// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kiln::platform {

// A key as the PC's keyboard reports it: a character code, or 0 and the key's scan code
// for keys without a character (arrows, Del, function keys, Alt combinations).
struct PcKey {
    std::uint8_t code = 0;
    std::uint8_t scan = 0;

    static constexpr PcKey character(std::uint8_t code) { return {code, 0}; }
    static constexpr PcKey extended(std::uint8_t scan) { return {0, scan}; }
    bool operator==(const PcKey&) const = default;

    // The key as Read key gives it to the program: one character, or character 0 and the
    // scan code.
    std::string text() const {
        return code != 0 ? std::string(1, static_cast<char>(code))
                         : std::string{'\0', static_cast<char>(scan)};
    }
};

// Scan codes of the keys the program and its tests name.
namespace scan {
inline constexpr std::uint8_t Up = 72;
inline constexpr std::uint8_t Down = 80;
inline constexpr std::uint8_t Left = 75;
inline constexpr std::uint8_t Right = 77;
inline constexpr std::uint8_t Delete = 83;
inline constexpr std::uint8_t AltH = 35;
} // namespace scan


// The type-ahead buffer: the PC's keyboard buffer holds 15 keys and drops any further key
// until the program takes one.
class KeyBuffer {
public:
    static constexpr std::size_t Capacity = 15;

    // Returns false when the buffer is full and the key was dropped.
    bool push(PcKey key) {
        if (size_ == Capacity) {
            return false;
        }
        keys_[(head_ + size_) % Capacity] = key;
        ++size_;
        return true;
    }
    std::optional<PcKey> pop() {
        if (size_ == 0) {
            return std::nullopt;
        }
        PcKey key = keys_[head_];
        head_ = (head_ + 1) % Capacity;
        --size_;
        return key;
    }
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }

private:
    std::array<PcKey, Capacity> keys_{};
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

} // namespace kiln::platform
