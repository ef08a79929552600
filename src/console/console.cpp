// The console's state and write rules.

#include "console.h"

#include <cstring>

#include "device.h"

ScreenCells screen_buffer;
std::uint8_t text_attribute;
std::uint16_t startup_mode;
std::uint8_t startup_attribute;
bool break_check;
bool direct_video;
std::uint8_t cursor_start_line;
std::uint8_t cursor_end_line;

namespace {
// Null until console_startup and again after reset_console; set_text_mode, key_available and
// console_device need it set, while console_device_give_back accepts null.
Device* device;
int column;
int row;
bool full_screen;
void (*after_showing)();

// A mode the console does not keep becomes colour text.
std::uint16_t kept_mode(std::uint16_t mode) {
  // Only the low byte is judged and the high byte passes through: 0104h becomes 0103h, while 0107h
  // stays.
  std::uint16_t low = mode & 0xFF;
  if (low > 3 && low != 7) low = 3;
  return static_cast<std::uint16_t>((mode & 0xFF00) | low);
}

void line_feed() {
  if (row < SCREEN_ROWS) {
    ++row;
    return;
  }
  // On the bottom row the cursor stays put and rows 2 to 25 move up by 160 bytes; the ranges
  // overlap, so memmove is needed. The freed row takes the current text_attribute, not
  // startup_attribute.
  std::memmove(screen_buffer.data(), screen_buffer.data() + 2 * SCREEN_COLUMNS,
               2 * SCREEN_COLUMNS * (SCREEN_ROWS - 1));
  for (int c = 1; c <= SCREEN_COLUMNS; ++c) {
    screen_buffer[cell_offset(c, SCREEN_ROWS)] = ' ';
    screen_buffer[cell_offset(c, SCREEN_ROWS) + 1] = text_attribute;
  }
}
}  // namespace

void console_startup(Device& dev, std::uint16_t mode, std::uint8_t attribute) {
  device = &dev;
  startup_mode = kept_mode(mode);
  startup_attribute = attribute & 0x7F;
  text_attribute = startup_attribute;
  column = 1;
  row = 1;
}

void reset_console() {
  screen_buffer.fill(0);
  text_attribute = 0;
  startup_mode = 0;
  startup_attribute = 0;
  break_check = false;
  direct_video = false;
  cursor_start_line = 0;
  cursor_end_line = 0;
  device = nullptr;
  column = 0;
  row = 0;
  full_screen = false;
  after_showing = nullptr;
}

Device& console_device() { return *device; }

void console_after_showing(void (*task)()) { after_showing = task; }

void console_run_after_showing() {
  void (*task)() = after_showing;
  // Cleared before the call, so a task that queues another one does not have it wiped out.
  after_showing = nullptr;
  if (task != nullptr) task();
}

void console_device_give_back() {
  if (device != nullptr) device->give_back();
}

void set_text_mode(std::uint16_t mode) {
  mode = kept_mode(mode);
  // Calls alternate: the first enters text mode, the next leaves it, a third enters again. The
  // cells, cursor and attribute are reset either way.
  if (!full_screen) {
    device->enter_text_mode();
  } else {
    device->leave_text_mode();
  }
  full_screen = !full_screen;
  startup_mode = mode;
  for (int i = 0; i < SCREEN_CELLS; ++i) {
    screen_buffer[2 * i] = ' ';
    screen_buffer[2 * i + 1] = startup_attribute;
  }
  column = 1;
  row = 1;
  text_attribute = startup_attribute;
  // Only adapters older than EGA need the retrace wait; a terminal is not one.
  direct_video = true;
}

void move_cursor(int new_column, int new_row) {
  // Only the low byte counts, so 257 means 1, while 256 becomes 0 and is ignored.
  int c = new_column & 0xFF;
  int r = new_row & 0xFF;
  if (c < 1 || c > SCREEN_COLUMNS || r < 1 || r > SCREEN_ROWS) return;
  column = c;
  row = r;
}

int cursor_column() { return column; }
int cursor_row() { return row; }

void set_foreground(int colour) {
  int c = colour & 0xFF;
  if (c > 15) c = (c & 0x0F) | 0x80;
  // Mask 70h keeps the background but drops the old blink bit, so a colour up to 15 also ends
  // blinking. Colour 1Eh over attribute 17h gives 9Eh.
  text_attribute = static_cast<std::uint8_t>((text_attribute & 0x70) | c);
}

void set_background(int colour) {
  text_attribute = static_cast<std::uint8_t>((text_attribute & 0x8F) | 16 * (colour & 7));
}

void write_char(std::uint8_t code) {
  switch (code) {
    case 13:
      column = 1;
      return;
    case 10:
      line_feed();
      return;
    case 8:
      // Moves left without erasing the cell, and stops at column 1.
      if (column > 1) --column;
      return;
    case 7:
      return;
    default:
      break;
  }
  int at = cell_offset(column, row);
  screen_buffer[at] = code;
  screen_buffer[at + 1] = text_attribute;
  // Wraps as soon as column 80 is filled, so writing at (80, 25) scrolls at once and leaves the
  // cursor at (1, 25).
  if (++column > SCREEN_COLUMNS) {
    column = 1;
    line_feed();
  }
}

void write_text(std::string_view text) {
  for (char ch : text) write_char(static_cast<std::uint8_t>(ch));
}

void write_newline() {
  write_char(13);
  write_char(10);
}

bool key_available() { return device->key_waiting(); }

void set_cursor_shape(std::uint8_t start_line, std::uint8_t end_line) {
  cursor_start_line = start_line;
  cursor_end_line = end_line;
}

bool cursor_shown() { return (cursor_start_line & 0x20) == 0; }

// The cells are copied, so later writes do not alter the shot.
ScreenShot take_shot() { return {screen_buffer, column, row, cursor_shown()}; }
