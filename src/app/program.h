// The program: start-up, the main loop over application kinds, shutdown.
#pragma once

class Device;

// Runs the whole program on device; returns the exit status.
int program_main(Device& device);
