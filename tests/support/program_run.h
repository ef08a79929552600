// Runs the whole program on the scripted device in a scratch directory of
// its own, from the all-zero start.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "scratch_dir.h"
#include "scripted_device.h"

struct ProgramRun {
  ProgramRun() = default;
  ProgramRun(const ProgramRun&) = delete;
  ScriptedDevice device;
  std::unique_ptr<ScratchDir> scratch;  // made by run_program when given no directory
  bool ended = false;  // program_main returned (otherwise the keys ran out)
  int status = -1;
  std::string directory;  // where the run's files were written

  // The screen at mark <@name> of the script.
  const ScreenShot& at(std::string_view name) const { return device.at(name); }
  // The screen the program was last waiting on.
  const ScreenShot& last() const { return device.shots().back(); }
  // The bytes of a file the run wrote, or "" (missing).
  std::string file(const std::string& name) const;
};

// Resets every module and runs program_main with the keys of script, its
// steps (steps.h) included.
// The directory is a fresh scratch directory unless given.
void run_program(ProgramRun& run, std::string_view script, std::string directory = "");
// Resets every module's state to the all-zero start.
void reset_program_state();
