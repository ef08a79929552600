// A test program on the terminal device, for what the real program never
// does on its own: show every code in every attribute, crash, run out of
// memory. Usage: terminal_probe codes|segv|oom. Each waits for one key
// first, so the test sees the screen before the end.

#include <unistd.h>

#include <csignal>
#include <cstring>

#include "console.h"
#include "device.h"
#include "slots.h"
#include "terminal_device.h"

int main(int argc, char** argv) {
  if (argc != 2 || !isatty(0) || !isatty(1)) return 2;
  TerminalDevice terminal;
  console_startup(terminal, 3, 0x07);
  set_text_mode(3);
  set_cursor_shape(0x20, 0x20);
  if (std::strcmp(argv[1], "codes") == 0) {
    // Cell i holds code i mod 256 in attribute 7i mod 256: every code, and
    // every attribute within any 256 cells in a row.
    std::uint8_t code = 0;
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
      for (int c = 1; c <= SCREEN_COLUMNS; ++c, ++code) {
        screen_buffer[cell_offset(c, r)] = code;
        screen_buffer[cell_offset(c, r) + 1] = static_cast<std::uint8_t>(7 * code);
      }
    }
  } else {
    move_cursor(1, 1);
    write_text("probe");
  }
  terminal.next_key();
  if (std::strcmp(argv[1], "segv") == 0) std::raise(SIGSEGV);
  if (std::strcmp(argv[1], "oom") == 0) {
    slot_startup();
    slot_heap_allocate = [](std::size_t) -> void* { return nullptr; };
    slot_ops.slot_init(0, 16);
    slot_ops.slot_alloc(0);
  }
  set_text_mode(3);
  terminal.close();
  return 0;
}
