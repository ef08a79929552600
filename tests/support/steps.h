// Key scripts that reach a screen by what it is, not by how many keys lead
// there: the moves are counted from the content's tables, so that a new
// kind or a new form line changes none of the scripts that use them.
#pragma once

#include <string>
#include <string_view>

#include "console.h"

// Steps on top of the key scripts' own language:
//   <open:NAME>  from the menu, whatever it highlights: choose kind NAME
//                (its form, the roster or the closing panel)
//   <menu:NAME>  the same without the Enter: kind NAME highlighted
//   <line:N>     in a form, from whatever line: to form line N
//   <line:last>  to the form's last line
// NAME is join, dist, want, roster or closing. Returns the script with its
// steps spelled as keys; throws std::invalid_argument for an unknown step.
std::string steps(std::string_view script);

// The same steps from code.
std::string highlight_kind(int kind);
std::string open_kind(int kind);
std::string to_line(int line);
// key, count times.
std::string repeat(std::string_view key, int count);
// The NAME the steps give kind (join for KIND_JOIN, ...); every kind has
// one. Throws std::invalid_argument for a number that is no kind.
std::string_view kind_step_name(int kind);
// The first column of title bar text index (0 the menu's, then a kind's).
int title_first_column(int index);
// Text a screen shows once it is up, from the content's tables, for the
// tests that wait for it: the menu (its first kind's line) and kind's form
// (its last line's label, the last one drawn).
std::string menu_text();
std::string form_text(int kind);
// The start screen's version field, "version " and PROGRAM_VERSION.
std::string start_text();

// The bytes a terminal sends for the keys of a script (steps included), as
// xterm sends them. Esc only as the last key: a terminal's reader could
// not tell it from the start of a sequence otherwise.
std::string terminal_keys(std::string_view script);

// The kind whose menu line a screen highlights; 0 when none or several.
int highlighted_kind(const ScreenShot& shot);
// The form line a screen highlights; 0 when none or several.
int highlighted_line(const ScreenShot& shot);
// How many characters the answer of form line `line` takes.
int answer_room(int line);
// The answer of form line `line` in the bytes of an application file, its
// first length characters.
std::string answer_in_file(const std::string& file, int line, std::size_t length);
