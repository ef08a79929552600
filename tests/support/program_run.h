// Runs the whole program on the scripted device in a scratch directory of
// its own, from the all-zero start.
#pragma once

#include <string>
#include <string_view>

#include "scripted_device.h"

struct ProgramRun {
  ProgramRun() = default;
  ProgramRun(const ProgramRun&) = delete;
  ~ProgramRun();  // removes the scratch directory it made
  ScriptedDevice device;
  bool owns_directory = false;
  bool ended = false;  // program_main returned (otherwise the keys ran out)
  int status = -1;
  std::string directory;  // where the run's files were written

  const ScreenShot& shot(std::size_t i) const { return device.shots().at(i); }
  const ScreenShot& last() const { return device.shots().back(); }
  // The bytes of a file the run wrote, or "" (missing).
  std::string file(const std::string& name) const;
};

// Resets every module and runs program_main with the keys of script.
// The directory is made fresh unless given (then it is reused).
void run_program(ProgramRun& run, std::string_view script, std::string directory = "");
// Resets every module's state to the all-zero start.
void reset_program_state();
