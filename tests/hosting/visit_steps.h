// Steps of a visit as a visitor takes them, shared by the wrapper's own
// tests and the runs over ssh: fill in and save a form, leave the program,
// and read back what the inbox holds.
#pragma once

#include <string>
#include <vector>

#include "content.h"
#include "pty_terminal.h"

// From the menu: open kind's form, type the alias and an age, confirm the
// form and go back to the menu. True when the save was reported, as file
// (by default the alias's first three characters and kind's suffix).
bool save_form(PtyTerminal& t, const std::string& alias, int kind = KIND_JOIN, const std::string& file = "");
// From the menu: Esc and a key; waits for the end. The exit status, or -1.
int leave(PtyTerminal& t, int timeout_ms = 15000);
// The names in directory, sorted; dot files included.
std::vector<std::string> names_in(const std::string& directory);
// What visits left in a visits directory: its names but those of the free
// spares (empty directories .spare-*, made ready for the next visit), the
// addresses' budgets (.budget) and the inbox's low-room mark.
std::vector<std::string> visits_left(const std::string& visits);
// How many free spares a visits directory holds.
int free_spares(const std::string& visits);
std::string read_text(const std::string& path);
