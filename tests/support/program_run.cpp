// Runs the program on the scripted device from the all-zero start, in a
// scratch directory, and reads back what it wrote.

#include "program_run.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "appfile.h"
#include "console.h"
#include "program.h"
#include "shell.h"
#include "slots.h"
#include "steps.h"

// Runs program_main on scripted keys inside the run's own directory, so that files it names
// relatively land where file() looks for them. Runs share one process, hence the reset of module
// state before each.
std::string ProgramRun::file(const std::string& name) const {
  std::ifstream in(directory + "/" + name, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void reset_program_state() {
  reset_console();
  reset_shell();
  reset_slots();
  reset_appfile();
}

void run_program(ProgramRun& run, std::string_view script, std::string directory) {
  if (directory.empty()) {
    // Owned by run, so the files outlast this call and can still be read.
    run.scratch = std::make_unique<ScratchDir>();
    directory = run.scratch->path;
  }
  run.directory = directory;
  run.device.push(steps(script));
  reset_program_state();
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr) throw std::runtime_error("getcwd failed");
  if (chdir(directory.c_str()) != 0) throw std::runtime_error("chdir failed");
  try {
    // When the keys run out, ScriptEnded unwinds out of program_main, and a fresh run's status
    // stays -1.
    run.status = program_main(run.device);
    run.ended = true;
  } catch (const ScriptEnded&) {
    run.ended = false;
  }
  if (chdir(here) != 0) throw std::runtime_error("chdir back failed");
}
