// The program's one fatal exit, kept apart from the console's pure rules.

#include <unistd.h>

#include <string>

#include "console.h"
#include "device.h"

void console_fatal(int status, std::string_view message) {
  console_device_give_back();
  std::string line = "quorvane-apply: ";
  line += message;
  line += '\n';
  [[maybe_unused]] ssize_t n = write(2, line.data(), line.size());
  _exit(status);
}

