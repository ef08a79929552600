// The program on the user's terminal. --help and --version are answered on
// standard output before the terminal is touched; any other argument is
// refused with the usage on standard error and status 2.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "console.h"
#include "content.h"
#include "program.h"
#include "terminal_device.h"

namespace {
const char USAGE[] = "Usage: quorvane-apply [--help | --version]\n";

const char HELP[] =
    "Usage: quorvane-apply [--help | --version]\n"
    "The quorvane application generator: choose an application kind from the\n"
    "menu, fill in the eleven-line form, and the screen is saved as a file to\n"
    "send to the group. Needs a terminal of at least 80x24.\n"
    "\n"
    "Keys:\n"
    "  Up, Down       move in the menu, between form lines, through the roster\n"
    "  Enter          choose a kind; next form line; on the last line, confirm\n"
    "  Esc            abandon the form; leave the about panel or the roster;\n"
    "                 in the menu, go to the closing screen and end\n"
    "  F1             the about panel, from the menu\n"
    "  Backspace      delete the last character of a form line\n"
    "  any character  type into the form line (36 characters at most)\n"
    "\n"
    "A confirmed form is saved in the current directory, named after the first\n"
    "three usable characters of the alias: ALI-join.qrv, ALI-dist.qrv or\n"
    "ALI-want.qrv (25 lines of code page 437 text).\n"
    "\n"
    "More in the manual page: man quorvane-apply\n";

const char LICENCE[] =
    "Copyright (c) 2026 quorvane <mirthe@quorvane.example>\n"
    "Licence: MIT (Expat) <https://opensource.org/license/mit>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Writes text to standard output; 0, or 1 with a word on standard error
// when it cannot be written (a full disk, a closed pipe).
int answer(const std::string& text) {
  // fputs may only fill the stdio buffer, so the flush is what brings a full disk to light while
  // the exit status can still report it.
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::perror("quorvane-apply: standard output");
    return 1;
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  console_catch_out_of_memory();
  // --help and --version wherever they stand before a "--"; then the
  // first other argument, but for that "--", is refused.
  int end = 1;
  for (; end < argc && std::strcmp(argv[end], "--") != 0; ++end) {
    if (std::strcmp(argv[end], "--help") == 0) return answer(HELP);
    if (std::strcmp(argv[end], "--version") == 0) {
      return answer("quorvane-apply " + std::string(PROGRAM_VERSION) + "\n" + LICENCE);
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (i == end) continue;
    bool option = i < end && argv[i][0] == '-' && argv[i][1] != '\0';
    std::fprintf(stderr, "quorvane-apply: %s '%s'\n%s", option ? "unknown option" : "unexpected argument", argv[i],
                 USAGE);
    return 2;
  }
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
