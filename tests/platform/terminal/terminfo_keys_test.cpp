// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/terminal/terminfo_keys.h"
#include "tests/platform/terminal/pc_key_printing.h"

#include <curses.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <term.h>
#include <unistd.h>
#include <vector>

namespace kiln::terminal {
namespace {

using platform::PcKey;

// The key sequences of a terminal type from the system's terminfo database, as the program
// reads them once ncurses has set the terminal up.
std::optional<std::vector<KeySequence>> keys_of(const char* terminal) {
    const int null_device = ::open("/dev/null", O_WRONLY);
    int error = 0;
    std::optional<std::vector<KeySequence>> keys;
    if (setupterm(terminal, null_device, &error) == OK) {
        keys = terminfo_keys();
        del_curterm(cur_term);
    }
    ::close(null_device);
    return keys;
}

bool contains(const std::vector<KeySequence>& keys, const std::string& bytes, PcKey key) {
    for (const KeySequence& sequence : keys) {
        if (sequence.bytes == bytes && sequence.key == key) {
            return true;
        }
    }
    return false;
}

TEST(TerminfoKeys, ReadsTheKeysAndTheirModifiedForms) {
    const auto xterm = keys_of("xterm");
    ASSERT_TRUE(xterm);
    EXPECT_TRUE(contains(*xterm, "\x1bOA", PcKey::extended(72)));     // kcuu1
    EXPECT_TRUE(contains(*xterm, "\x1b[3~", PcKey::extended(83)));    // kdch1
    EXPECT_TRUE(contains(*xterm, "\x1b[24~", PcKey::extended(134)));  // kf12
    EXPECT_TRUE(contains(*xterm, "\x1b[1;5D", PcKey::extended(115))); // kLFT5, Ctrl-Left
    EXPECT_TRUE(contains(*xterm, "\x1b[1;3A", PcKey::extended(152))); // kUP3, Alt-Up

    const auto linux_console = keys_of("linux");
    ASSERT_TRUE(linux_console);
    EXPECT_TRUE(contains(*linux_console, "\x1b[[A", PcKey::extended(59))); // kf1
}

// The built-in forms decode what the common terminals send as their terminfo entries say,
// so a wrong TERM (an xterm reached from a console, say) still gives the right keys.
TEST(TerminfoKeys, BuiltInFormsAgreeWithCommonTerminals) {
    for (const char* terminal : {"xterm", "xterm-256color", "tmux", "screen", "rxvt",
                                 "rxvt-unicode", "Eterm", "linux", "vt220"}) {
        const auto keys = keys_of(terminal);
        ASSERT_TRUE(keys) << terminal << " is not in the terminfo database";
        EXPECT_GE(keys->size(), 8U) << terminal << ": fewer than the arrows and F1-F4";
        for (const KeySequence& sequence : *keys) {
            KeyDecoder built_in;
            EXPECT_EQ(built_in.feed(sequence.bytes, 0), std::vector{sequence.key})
                << terminal << ": " << testing::PrintToString(sequence.bytes);
        }
    }
}

// Where a terminal sends what the built-in forms read otherwise, or what they do not know,
// its entry decides.
TEST(TerminfoKeys, TheTerminalsEntryDecidesWhereItDiffers) {
    struct Case {
        const char* terminal;
        std::string bytes;
        std::vector<PcKey> built_in, with_entry;
    };
    for (const Case& c : {
             Case{"vt100", "\x1bOt", {PcKey::character('4')}, {PcKey::extended(63)}}, // kf5
             Case{"cons25", "\x1b[M", {}, {PcKey::extended(59)}},                     // kf1
             Case{"sun", "\x1b[214z", {}, {PcKey::extended(71)}},                     // khome
             // cons25 names DEL as Delete; it stays the Backspace key that types it.
             Case{"cons25", "\x7f", {PcKey::character(8)}, {PcKey::character(8)}},
         }) {
        const auto keys = keys_of(c.terminal);
        ASSERT_TRUE(keys) << c.terminal;
        KeyDecoder built_in;
        KeyDecoder with_entry(KeyDecoder::EscapeTimeout, *keys);
        EXPECT_EQ(built_in.feed(c.bytes, 0), c.built_in) << c.terminal;
        EXPECT_EQ(with_entry.feed(c.bytes, 0), c.with_entry) << c.terminal;
    }
}

} // namespace
} // namespace kiln::terminal
