// The text console: an 80x25 colour text screen held as 2000 character and
// attribute cells, a cursor and the current text attribute, with the write
// rules of a PC text console. Pure state and rules; a Device shows it and
// supplies the keyboard.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

class Device;

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_CELLS = SCREEN_COLUMNS * SCREEN_ROWS;
constexpr int SCREEN_BYTES = 2 * SCREEN_CELLS;

// The screen's cells, row by row from the top left: for each its character
// code (code page 437), then its attribute. The console, every snapshot of
// it and the two built-in images share this layout.
using ScreenCells = std::array<std::uint8_t, SCREEN_BYTES>;

// A rectangle of cells, columns and rows 1-based and inclusive.
struct Region {
  int first_column;
  int first_row;
  int last_column;
  int last_row;

  constexpr int width() const { return last_column - first_column + 1; }
  constexpr int height() const { return last_row - first_row + 1; }
  constexpr bool contains(int column, int row) const {
    return column >= first_column && column <= last_column && row >= first_row && row <= last_row;
  }
};

// The whole screen.
constexpr Region WHOLE_SCREEN{1, 1, SCREEN_COLUMNS, SCREEN_ROWS};

// Byte offset of the character of cell (column, row), both 1-based; its
// attribute follows it.
constexpr int cell_offset(int column, int row) {
  return 2 * (SCREEN_COLUMNS * (row - 1) + column - 1);
}
// Character and attribute of cell (column, row) of any cells.
constexpr std::uint8_t cell_char(const ScreenCells& cells, int column, int row) {
  return cells[cell_offset(column, row)];
}
constexpr std::uint8_t cell_attr(const ScreenCells& cells, int column, int row) {
  return cells[cell_offset(column, row) + 1];
}
// A cell that shows only its background: character 0, a space or 255.
constexpr bool blank_code(std::uint8_t code) { return code == 0 || code == ' ' || code == 0xFF; }

extern ScreenCells screen_buffer;
// Attribute given to every character written: bits 0..3 foreground,
// 4..6 background, 7 blink.
extern std::uint8_t text_attribute;
// Video mode in force at start (high byte 1 when over 25 rows); each
// set_text_mode replaces it with the mode set.
extern std::uint16_t startup_mode;
// Attribute under the cursor at start, blink bit cleared.
extern std::uint8_t startup_attribute;
// Ctrl-Break ends the program while this is on.
extern bool break_check;
// Output goes straight into the screen buffer, with no wait for retrace.
extern bool direct_video;
// Cursor scan lines; bit 5 of the start line hides the cursor.
extern std::uint8_t cursor_start_line;
extern std::uint8_t cursor_end_line;

// Records the mode and attribute in force, as the console does before the
// program's first step; attaches the device that shows the screen.
void console_startup(Device& device, std::uint16_t mode, std::uint8_t attribute);
// Back to the all-zero state of a program that has not started.
void reset_console();

// Sets the mode (0..3 and 7 kept, others mean 3), clears the screen to
// spaces in startup_attribute, homes the cursor, resets text_attribute.
void set_text_mode(std::uint16_t mode);
// 1-based; the low 8 bits of each; a position off the screen is ignored.
void move_cursor(int column, int row);
int cursor_column();
int cursor_row();
// Foreground bits := colour; a colour over 15 counts as (colour & 0Fh) | 80h.
void set_foreground(int colour);
// Background bits := colour & 7.
void set_background(int colour);
// Each character into the cell under the cursor, the cursor advancing.
void write_text(std::string_view text);
void write_char(std::uint8_t code);
// Cursor to column 1 of the next row (13 then 10).
void write_newline();
// True when a keystroke waits; removes nothing.
bool key_available();
// Sets the cursor's scan lines (06h, 07h shown; 20h, 20h hidden).
void set_cursor_shape(std::uint8_t start_line, std::uint8_t end_line);
bool cursor_shown();

// The console as it stood at one moment: its cells and its cursor.
struct ScreenShot {
  ScreenCells cells;
  int cursor_column;
  int cursor_row;
  bool cursor_shown;
};
// The console as it stands now.
ScreenShot take_shot();

// Reads of one cell of screen_buffer, for devices, tests and the file writer.
inline std::uint8_t cell_char(int column, int row) { return cell_char(screen_buffer, column, row); }
inline std::uint8_t cell_attr(int column, int row) { return cell_attr(screen_buffer, column, row); }

// Work that waits until the screen as it stands is on show: the device runs
// it once, after its next update, before it waits for a key.
void console_after_showing(void (*task)());
// Runs the waiting task, if any, and forgets it; for devices.
void console_run_after_showing();

// The one fatal exit: gives the display back, writes message as one line on
// standard error and ends the program with status.
[[noreturn]] void console_fatal(int status, std::string_view message);

// From here on an allocation that fails anywhere ends the program through
// console_fatal: status 203, "out of memory".
void console_catch_out_of_memory();
[[noreturn]] void console_out_of_memory();

// Asks the device, if one is attached, to give the display back.
void console_device_give_back();

// The device the console was started on.
Device& console_device();
