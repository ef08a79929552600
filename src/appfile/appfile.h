// The application file: a plain-text snapshot of the screen's characters,
// 25 lines of columns 1..79 and CR LF, in code page 437, saved in the
// current directory under up to three characters of the alias and the
// kind's suffix; and the report of it on row 17.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console.h"

// Each line: the characters of columns 1..79, then CR LF.
constexpr int APPLICATION_FILE_LINE = SCREEN_COLUMNS + 1;
constexpr int APPLICATION_FILE_SIZE = SCREEN_ROWS * APPLICATION_FILE_LINE;

// The file name of an alias and kind (1..3), in code page 437: up to three
// of the alias's characters (the ten of "*,.:;<>?| passed over, "/" as "_")
// and file_suffixes[kind]; 9 to 12 characters.
std::string application_file_name(std::string_view alias, std::uint8_t kind);
// The name as the file system gets it: in the locale's set where it has every
// character, else in UTF-8.
std::string disk_name(std::string_view cp437_name);
// The file's 2025 bytes for the characters of a screen's cells.
std::array<char, APPLICATION_FILE_SIZE> application_file_bytes(const ScreenCells& cells);
// Writes bytes as file name in the current directory, atomically: a new
// temporary file (mode and owner of the file it replaces), flushed, then
// renamed over the name; where the directory takes no new file, a writable
// file of the name is written in place. Returns 0 or the errno of the step
// that failed, leaving no temporary file behind; the directory is flushed
// once the screen has been shown.
int save_atomically(const std::string& name, const char* bytes, std::size_t length);

// The most new files one run may save, from QUORVANE_MAX_APPLICATIONS (a
// number, at most SAVE_LIMIT_MOST); -1, no limit, when it is unset or not a
// number. A visit's wrapper sets it so that no visitor fills the disk.
constexpr int SAVE_LIMIT_MOST = 99999;
int save_limit();
// The hour's budget of the visitor's address: the file QUORVANE_BUDGET
// names (the visit's wrapper writes it while the program starts) holds
// "LEFT HOURLY", the new files this run may still save and the most an hour.
// False, no budget, when there is no such file.
bool hour_budget(int& left, int& hourly);
// Saves the screen as the application file of kind, clears the panel and
// reports the file on row 17, leaving COLOR_NORMAL current. Returns false
// when the file could not be saved; the report then says so and why. A file
// saved again over itself is always saved; a new one only while the run has
// made fewer than save_limit() and than the hour's budget leaves.
bool write_application_file(std::uint8_t kind);

// The files this run has made that were not there before it (the module's
// state; reset_appfile sets it to 0).
extern int new_files_saved;
void reset_appfile();
