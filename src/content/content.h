// The built-in content: every table of texts, the members and their
// contact addresses, and the two screen images. Read-only. Texts are code
// page 437 bytes. Tables indexed from 1 keep an unused entry 0.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "console.h"

constexpr std::uint8_t COLOR_NORMAL = 9;      // light blue
constexpr std::uint8_t COLOR_HIGHLIGHT = 11;  // light cyan
constexpr std::uint8_t FILL_DOT = 250;        // the small centred dot

// The application kinds in menu order. The kinds before KIND_INFO have a
// form, a file suffix and a file; KIND_QUIT is the last.
enum : std::uint8_t { KIND_JOIN = 1, KIND_DIST = 2, KIND_WANT = 3, KIND_INFO = 4, KIND_QUIT = 5 };
constexpr int KIND_COUNT = KIND_QUIT;
constexpr int FORM_KIND_COUNT = KIND_INFO - 1;
// The lines of a form, one a panel row; line 1 is the alias.
constexpr int FORM_LINE_COUNT = 11;
// The skills the roster lists for each member.
constexpr int SKILL_COUNT = 5;

constexpr bool CURSOR_SHOWN = true;
constexpr bool CURSOR_HIDDEN = false;

constexpr std::string_view PROGRAM_VERSION = "0.82";

// Title bar texts: 0 while the menu is up, then one for each kind's panel.
constexpr std::array<std::string_view, KIND_COUNT + 1> kind_titles = {
    "quorvane application generator",     "so you want to join quorvane?",
    "so you want to affiliate quorvane?", "so you want some quorvane stuff?",
    "so you want some info on quorvane?", "so you finally decided to quit...",
};

constexpr std::array<std::string_view, KIND_COUNT + 1> menu_lines = {
    "",  // unused: kinds count from 1
    "I think quorvane would be better if I joined!",
    "I seriously want to distribute quorvane stuff!",
    "I really want quorvane to make me something...",
    "Could I please get some more info on quorvane?",
    "Would you please let me quit this program now?",
};

// Labels of the form lines of each kind that has a form.
constexpr std::array<std::array<std::string_view, FORM_LINE_COUNT + 1>, FORM_KIND_COUNT + 1> field_labels = {{
    {},  // unused: kinds count from 1
    {"", "your alias", "age and dob", "real name", "street", "country", "applying as", "voice #",
     "data #", "current affils", "references", "e-mail"},
    {"", "your alias", "board name", "board location", "number(s)", "affiliates", "calls per day",
     "system equipment", "references", "cosysop(s)", "other comments", "experience level"},
    {"", "your alias", "ansi/ascii/vga", "it should say", "logo or piccy", "lines", "colours",
     "style", "give it to", "when", "will you pay", "how much?"},
}};

// Column of the closing "]" of each form line (entry 0 unused).
constexpr std::array<std::uint8_t, FORM_LINE_COUNT + 1> field_end_columns = {
    0, 78, 78, 78, 78, 78, 78, 78, 78, 78, 78, 78};

constexpr std::array<std::string_view, FORM_KIND_COUNT + 1> file_suffixes = {
    "",  // unused: kinds count from 1
    "-join.qrv", "-dist.qrv", "-want.qrv"};

constexpr int ROSTER_SIZE = 12;

constexpr std::array<std::string_view, ROSTER_SIZE + 1> roster_handles = {
    "",  // unused: members count from 1
    "mirthe",  "kestrel", "orbis",     "nightglass", "zephyr",        "ochre",
    "dusk",    "tallow",  "cartographer", "ivy",     "halcyon drift", "quiet bellfounder",
};

constexpr std::array<std::string_view, SKILL_COUNT> skill_names = {"ans", "asc", "vga", "mus", "code"};

// Skills of each member, in the order of skill_names.
constexpr std::array<std::array<bool, SKILL_COUNT>, ROSTER_SIZE + 1> roster_skills = {{
    {},  // unused: members count from 1
    {true, true, false, false, false},   // mirthe
    {false, false, false, false, true},  // kestrel
    {true, false, true, false, true},    // orbis
    {true, true, true, false, false},    // nightglass
    {false, false, false, true, false},  // zephyr
    {false, true, false, false, false},  // ochre
    {true, false, false, true, false},   // dusk
    {false, false, true, false, true},   // tallow
    {true, true, true, true, true},      // cartographer
    {false, false, false, false, false}, // ivy
    {false, true, false, true, true},    // halcyon drift
    {true, false, false, false, false},  // quiet bellfounder
}};

// Contact addresses of members 1..3; member 1 receives the applications.
constexpr std::array<std::string_view, 4> contact_addresses = {
    "",  // unused: members count from 1
    "mirthe@quorvane.example", "kestrel@quorvane.example", "orbis@quorvane.example"};

// About-panel credits: the role word in characters 9..12, the handle of
// member 1 (artwork) or 2 (code) ending in character 29.
constexpr std::string_view ARTWORK_CREDIT = "        ansi           mirthe";
constexpr std::string_view CODE_CREDIT = "        code          kestrel";

// The screen images, in screen_buffer layout.
extern const ScreenCells start_screen;
extern const ScreenCells exit_screen;

// The limits the drawing code relies on. Every entry from 1 is filled: a
// table that misses a kind or a line does not build.
static_assert([] {
  for (std::size_t i = 1; i < menu_lines.size(); ++i)
    if (kind_titles[i].empty() || menu_lines[i].empty()) return false;
  for (int kind = 1; kind <= FORM_KIND_COUNT; ++kind) {
    if (file_suffixes[kind].empty()) return false;
    for (int line = 1; line <= FORM_LINE_COUNT; ++line)
      if (field_labels[kind][line].empty() || field_end_columns[line] == 0) return false;
  }
  for (auto t : kind_titles) if (t.size() > 35) return false;
  for (auto m : menu_lines) if (m.size() > 46) return false;
  for (auto s : file_suffixes) if (!s.empty() && s.size() != 9) return false;
  for (std::size_t i = 1; i < roster_handles.size(); ++i)
    if (roster_handles[i].size() < 3 || roster_handles[i].size() > 17) return false;
  return true;
}());
static_assert(ARTWORK_CREDIT.size() == 29 && CODE_CREDIT.size() == 29);
static_assert(ARTWORK_CREDIT.substr(8, 4) == "ansi" && CODE_CREDIT.substr(8, 4) == "code");
static_assert(ARTWORK_CREDIT.substr(29 - roster_handles[1].size()) == roster_handles[1]);
static_assert(CODE_CREDIT.substr(29 - roster_handles[2].size()) == roster_handles[2]);
