// The two screen images, compiled from art/*.art at build time.

#include "content.h"

const std::array<std::uint8_t, 4000> start_screen = {
#include "start_screen.inc"
};

const std::array<std::uint8_t, 4000> exit_screen = {
#include "exit_screen.inc"
};
