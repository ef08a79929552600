// Writes the page's script with the program's screens written in: the
// line `const SCREENS = null;` of page.js becomes the table the page reads
// the screen by for a screen reader (the title bar, the menu lines and
// their rows, each form's labels and rows, the roster's columns and
// skills, the panel, the highlight colour), taken from the tables the program draws from, so that the page
// never holds a copy of its own.
//
//   page_script SOURCE OUTPUT

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "colours.h"
#include "content.h"
#include "glyphs.h"
#include "layout.h"

namespace {

constexpr std::string_view PLACEHOLDER = "const SCREENS = null;";

// A JSON string of code page 437 text.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", CP437_TO_UNICODE[c]);
      out += escaped;
    }
  }
  return out + "\"";
}

// "[a, b, ...]" of item(i) for i from first to last.
template <typename Item>
std::string list(int first, int last, Item item) {
  std::string out = "[";
  for (int i = first; i <= last; ++i) out += (i > first ? ", " : "") + item(i);
  return out + "]";
}

std::string number(int n) { return std::to_string(n); }

std::string screens() {
  std::string labels = list(1, FORM_KIND_COUNT, [](int kind) {
    return list(1, FORM_LINE_COUNT, [kind](int line) { return quoted(field_labels[kind][line]); });
  });
  char highlight[16];
  std::snprintf(highlight, sizeof highlight, "0x%06X", static_cast<unsigned>(VGA_RGB[COLOR_HIGHLIGHT]));
  // Rows and columns count from 1, as the program's layout does.
  return "const SCREENS = {\n"
         "    title: {row: " + number(TITLE_BAR.first_row) + ", first: " + number(TITLE_BAR.first_column) +
         ", last: " + number(TITLE_BAR.last_column) + "},\n"
         "    titles: " + list(0, KIND_COUNT, [](int kind) { return quoted(kind_titles[kind]); }) +
         ",  // 0: the menu; then each kind's panel\n"
         "    menu: {rows: " + list(1, KIND_COUNT, [](int kind) { return number(menu_line_row(kind)); }) +
         ",\n           lines: " + list(1, KIND_COUNT, [](int kind) { return quoted(menu_lines[kind]); }) +
         ",\n           column: " + number(MENU_COLUMN) + ", width: " + number(MENU_WIDTH) + "},\n"
         "    form: {kinds: " + number(FORM_KIND_COUNT) +
         ", rows: " + list(1, FORM_LINE_COUNT, [](int line) { return number(form_line_row(line)); }) +
         ",\n           labels: " + labels + ",\n"
         "           labelColumn: " + number(PANEL.first_column) + ", answerColumn: " + number(ANSWER_COLUMN) +
         ", ends: " + list(1, FORM_LINE_COUNT, [](int line) { return number(field_end_columns[line]); }) +
         ", fill: " + quoted(std::string(1, static_cast<char>(FILL_DOT))) + "},\n"
         "    roster: {kind: " + number(KIND_INFO) + ", column: " + number(ROSTER_COLUMN) +
         ", handleWidth: " + number(ROSTER_HANDLE_WIDTH) +
         ", skills: " + list(0, SKILL_COUNT - 1, [](int skill) { return quoted(skill_names[skill]); }) + "},\n"
         "    panel: {first: " + number(PANEL.first_column) + ", last: " + number(PANEL.last_column) +
         ", top: " + number(PANEL.first_row) + ", bottom: " + number(PANEL.last_row) + "},\n"
         "    highlight: " + highlight + ",\n"
         "  };";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: page_script SOURCE OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string script(std::istreambuf_iterator<char>(in), {});
  std::size_t at = script.find(PLACEHOLDER);
  if (!in.eof() && !in.good()) at = std::string::npos;
  if (at == std::string::npos) {
    std::fprintf(stderr, "page_script: %s has no line '%s'\n", argv[1], std::string(PLACEHOLDER).c_str());
    return 1;
  }
  script.replace(at, PLACEHOLDER.size(), screens());
  std::ofstream out(argv[2], std::ios::binary);
  out << script;
  out.close();
  if (!out) {
    std::fprintf(stderr, "page_script: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
