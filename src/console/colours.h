// Colour: the VGA palette, its nearest colours in each terminal colour tier,
// and the SGR sequence between two PC attributes. Pure.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "terminal_caps.h"

// The SGR sequence that switches the pen from attribute from (-1: unknown)
// to attribute to; empty when nothing changes.
void append_sgr(int from, int to, const TerminalCaps& caps, std::string& out);

// The xterm-256 colour nearest to each VGA colour.
constexpr std::array<int, 16> VGA_TO_XTERM256 = {16, 19, 34, 37, 124, 127, 130, 248,
                                                 240, 63, 83, 87, 203, 207, 227, 231};
// The ANSI colour number of each VGA colour.
constexpr std::array<int, 16> VGA_TO_ANSI = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
// The VGA palette as 0xRRGGBB.
constexpr std::array<std::uint32_t, 16> VGA_RGB = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
