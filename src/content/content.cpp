// The two screen images, compiled from art/*.art at build time.

#include "content.h"

const ScreenCells start_screen = {
#include "start_screen.inc"
};

const ScreenCells exit_screen = {
#include "exit_screen.inc"
};
