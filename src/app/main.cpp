// The program on the user's terminal.

#include <unistd.h>

#include <cstdio>

#include "console.h"
#include "program.h"
#include "terminal_device.h"

int main() {
  console_catch_out_of_memory();
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fputs("quorvane-apply: standard input and output must be a terminal\n", stderr);
    return 1;
  }
  TerminalDevice terminal;
  if (!terminal.unusable().empty()) {
    std::fprintf(stderr, "quorvane-apply: %s\n", terminal.unusable().c_str());
    return 1;
  }
  int status = program_main(terminal);
  terminal.close();
  return status;
}
