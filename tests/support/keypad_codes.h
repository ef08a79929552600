// What each terminal emulator sends for its keypad with Num Lock off, in
// the modes the program turns on (the cursor-key mode where smkx has it,
// never the application keypad), as captured from each under X: the key
// each must be. With Num Lock on every one of them sends the digits and
// operators as plain characters. An empty string: the emulator sends
// nothing for that key.
#pragma once

#include <array>
#include <string_view>

// The keypad's keys, in the order of each emulator's codes below: each
// one's key as a key script.
constexpr std::array<std::string_view, 12> KEYPAD_KEYS = {
    "<Up>", "<Down>", "<Left>", "<Right>", "<Home>", "<End>",
    "<PgUp>", "<PgDn>", "<Ins>", "<Del>", "<Kp5>", "<Enter>"};

struct EmulatorKeypad {
  const char* emulator;
  std::array<std::string_view, 12> codes;  // in KEYPAD_KEYS order
};

constexpr EmulatorKeypad EMULATOR_KEYPADS[] = {
    {"xterm", {"\x1bOA", "\x1bOB", "\x1bOD", "\x1bOC", "\x1bOH", "\x1bOF",
               "\x1b[5~", "\x1b[6~", "\x1b[2~", "\x1b[3~", "\x1bOE", "\r"}},
    {"urxvt", {"\x1b[A", "\x1b[B", "\x1b[D", "\x1b[C", "\x1b[7~", "\x1b[8~",
               "\x1b[5~", "\x1b[6~", "\x1b[2~", "\x1b[3~", "", "\r"}},
    {"st", {"\x1bOA", "\x1bOB", "\x1bOD", "\x1bOC", "\x1b[1~", "\x1b[4~",
            "\x1b[5~", "\x1b[6~", "\x1b[4h", "\x1b[P", "\x1b[E", "\r"}},
    {"mlterm", {"\x1bOA", "\x1bOB", "\x1bOD", "\x1bOC", "\x1bOH", "\x1bOF",
                "\x1b[5~", "\x1b[6~", "\x1b[2~", "", "\x1b[E", "\r"}},
    {"PuTTY", {"\x1bOA", "\x1bOB", "\x1bOD", "\x1bOC", "\x1b[1~", "\x1b[4~",
               "\x1b[5~", "\x1b[6~", "\x1b[2~", "\x1b[3~", "\x1bOG", "\r"}},
    {"tmux", {"\x1bOA", "\x1bOB", "\x1bOD", "\x1bOC", "\x1b[1~", "\x1b[4~",
              "\x1b[5~", "\x1b[6~", "\x1b[2~", "\x1b[3~", "\x1bOE", "\n"}},
};
