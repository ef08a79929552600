// The step language of the key scripts, and the menu's and form's
// highlight read back from a screen.

#include "steps.h"

#include <iterator>
#include <stdexcept>
#include <string>

#include "content.h"
#include "keys.h"
#include "layout.h"
#include "menu.h"
#include "scripted_device.h"

namespace {
struct KindName {
  std::string_view name;
  int kind;
};

// The one table of the kinds' step names: a kind without one does not build,
// so no test in C++, Python or the browser passes over it.
constexpr KindName KIND_NAMES[] = {
    {"join", KIND_JOIN}, {"dist", KIND_DIST}, {"want", KIND_WANT}, {"roster", KIND_INFO}, {"closing", KIND_QUIT},
};
static_assert(std::size(KIND_NAMES) == KIND_COUNT, "every kind has a step name");
static_assert([] {
  for (int i = 0; i < KIND_COUNT; ++i)
    if (KIND_NAMES[i].kind != i + 1) return false;
  return true;
}(), "the step names in menu order");

int kind_named(std::string_view name) {
  for (const KindName& k : KIND_NAMES) {
    if (k.name == name) return k.kind;
  }
  throw std::invalid_argument("no kind named " + std::string(name));
}

int line_named(std::string_view name) {
  if (name == "last") return FORM_LINE_COUNT;
  int line = 0;
  for (char ch : name) line = ch >= '0' && ch <= '9' && line < 100 ? 10 * line + ch - '0' : 999;
  if (name.empty() || line < 1 || line > FORM_LINE_COUNT) {
    throw std::invalid_argument("no form line " + std::string(name));
  }
  return line;
}

// The keys of the step inside "<...>"; false when it is no step.
bool step_keys(std::string_view inner, std::string& keys) {
  std::size_t colon = inner.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view what = inner.substr(0, colon), name = inner.substr(colon + 1);
  if (what == "open") keys = open_kind(kind_named(name));
  else if (what == "menu") keys = highlight_kind(kind_named(name));
  else if (what == "line") keys = to_line(line_named(name));
  else return false;
  return true;
}

// Up enough times to reach the top from anywhere, then down to the target:
// Up on the first line does nothing, in the menu and in the editor alike.
std::string from_the_top(int count, int target) {
  return repeat("<Up>", count - 1) + repeat("<Down>", target - 1);
}
}  // namespace

std::string repeat(std::string_view key, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += key;
  return out;
}

std::string_view kind_step_name(int kind) {
  if (kind < 1 || kind > KIND_COUNT) throw std::invalid_argument("no kind " + std::to_string(kind));
  return KIND_NAMES[kind - 1].name;
}

std::string start_text() { return "version " + std::string(PROGRAM_VERSION); }
std::string menu_text() { return std::string(menu_lines[KIND_JOIN]); }
std::string form_text(int kind) { return std::string(field_labels.at(kind)[FORM_LINE_COUNT]); }

int title_first_column(int index) {
  // Centred on the title's columns; the spare column of an odd difference
  // lies to the right.
  return TITLE_COLUMN + (TITLE_WIDTH - static_cast<int>(kind_titles[index].size())) / 2;
}

std::string highlight_kind(int kind) { return from_the_top(KIND_COUNT, kind); }
std::string open_kind(int kind) { return highlight_kind(kind) + "<Enter>"; }
std::string to_line(int line) { return from_the_top(FORM_LINE_COUNT, line); }

std::string steps(std::string_view script) {
  std::string out;
  std::size_t i = 0;
  while (i < script.size()) {
    std::size_t open = script.find('<', i);
    if (open == std::string_view::npos) break;
    std::size_t close = script.find('>', open);
    if (close == std::string_view::npos) break;  // the key script reports it
    out.append(script.substr(i, open - i));
    std::string keys;
    if (step_keys(script.substr(open + 1, close - open - 1), keys)) out += keys;
    else out.append(script.substr(open, close - open + 1));
    i = close + 1;
  }
  out.append(script.substr(i));
  return out;
}

std::string terminal_keys(std::string_view script) {
  std::vector<KeyEvent> keys = parse_key_script(steps(script));
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    KeyEvent k = keys[i];
    switch (k.scan) {
      case SCAN_ESC:
        if (i + 1 != keys.size()) throw std::invalid_argument("Esc before other keys");
        out += "\x1b";
        continue;
      case SCAN_ENTER: out += "\r"; continue;
      case SCAN_BACKSPACE: out += "\x7f"; continue;
      case SCAN_UP: if (k.chr == 0) { out += "\x1b[A"; continue; } break;
      case SCAN_DOWN: if (k.chr == 0) { out += "\x1b[B"; continue; } break;
      case SCAN_F1: out += "\x1bOP"; continue;
      default: break;
    }
    if (k.chr < 0x20 || k.chr == 0x7F) throw std::invalid_argument("no terminal bytes for " + key_name(k));
    out += static_cast<char>(k.chr);
  }
  return out;
}

namespace {
// The one index in 1..count whose cell is in COLOR_HIGHLIGHT, else 0.
template <class Cell>
int the_one_highlighted(int count, Cell cell) {
  int found = 0;
  for (int i = 1; i <= count; ++i) {
    if (cell(i) == 0x0B) found = found == 0 ? i : -1;
  }
  return found < 0 ? 0 : found;
}
}  // namespace

int highlighted_kind(const ScreenShot& shot) {
  return the_one_highlighted(KIND_COUNT, [&](int kind) {
    return cell_attr(shot.cells, menu_line_column(kind), menu_line_row(kind));
  });
}

int highlighted_line(const ScreenShot& shot) {
  return the_one_highlighted(FORM_LINE_COUNT, [&](int line) {
    return cell_attr(shot.cells, ANSWER_COLUMN - 1, form_line_row(line));
  });
}

int answer_room(int line) { return field_end_columns[line] - ANSWER_COLUMN; }

std::string answer_in_file(const std::string& file, int line, std::size_t length) {
  // A file's line holds a screen row's columns but the last, then CR LF.
  std::size_t at = static_cast<std::size_t>(SCREEN_COLUMNS + 1) * (form_line_row(line) - 1) + ANSWER_COLUMN - 1;
  return at < file.size() ? file.substr(at, length) : std::string();
}
