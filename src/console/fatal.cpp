// The program's one fatal exit, kept apart from the console's pure rules;
// memory running out anywhere ends through it.

#include <sys/uio.h>
#include <unistd.h>

#include <new>

#include "console.h"
#include "device.h"

void console_fatal(int status, std::string_view message) {
  console_device_give_back();
  // Written without allocating: memory may be what ran out.
  char prefix[] = "quorvane-apply: ";
  char newline[] = "\n";
  iovec parts[3] = {{prefix, sizeof prefix - 1},
                    {const_cast<char*>(message.data()), message.size()},
                    {newline, 1}};
  [[maybe_unused]] ssize_t n = writev(2, parts, 3);
  _exit(status);
}

[[noreturn]] void console_out_of_memory() { console_fatal(203, "out of memory"); }

void console_catch_out_of_memory() { std::set_new_handler(console_out_of_memory); }
