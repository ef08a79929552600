// Writes the key-script steps and the rows they lead to as a JSON table, for
// the tests that drive the program from outside C++ (the gateway's visitors
// in Python, the browser): each step spelled as its keys, and the screen
// rows of the title bar, of each kind's menu line and of each form line;
// and what each kind's screen shows (its title, menu line and labels).

#include <cstdio>
#include <fstream>
#include <string>

#include "content.h"
#include "layout.h"
#include "steps.h"

namespace {
std::string entry(const std::string& name, const std::string& value) {
  return "    \"" + name + "\": " + value;
}
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// What kind's screen shows, as the content's tables have it: its title, its
// menu line, and for a kind with a form the labels of its lines (ASCII, as
// every one of them is).
std::string screen_entry(int kind) {
  std::string labels;
  for (int line = 1; kind <= FORM_KIND_COUNT && line <= FORM_LINE_COUNT; ++line) {
    labels += std::string(line == 1 ? "" : ", ") + quoted(field_labels[kind][line]);
  }
  return "{\"title\": " + quoted(kind_titles[kind]) + ", \"menu\": " + quoted(menu_lines[kind]) +
         ", \"labels\": [" + labels + "]}";
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: step_table FILE\n");
    return 2;
  }
  std::string steps_out, screens_out, rows_out = entry("title", std::to_string(TITLE_BAR.first_row));
  for (int kind = 1; kind <= KIND_COUNT; ++kind) {
    std::string name(kind_step_name(kind));
    steps_out += entry("<open:" + name + ">", quoted(steps("<open:" + name + ">"))) + ",\n";
    steps_out += entry("<menu:" + name + ">", quoted(steps("<menu:" + name + ">"))) + ",\n";
    rows_out += ",\n" + entry("<menu:" + name + ">", std::to_string(menu_line_row(kind)));
    screens_out += std::string(kind == 1 ? "" : ",\n") + entry(name, screen_entry(kind));
  }
  for (int line = 1; line <= FORM_LINE_COUNT; ++line) {
    std::string step = "<line:" + std::to_string(line) + ">";
    steps_out += entry(step, quoted(steps(step))) + ",\n";
    rows_out += ",\n" + entry(step, std::to_string(form_line_row(line)));
  }
  steps_out += entry("<line:last>", quoted(steps("<line:last>")));
  rows_out += ",\n" + entry("<line:last>", std::to_string(form_line_row(FORM_LINE_COUNT)));
  std::ofstream out(argv[1]);
  out << "{\n  \"version\": " << quoted(PROGRAM_VERSION) << ",\n  \"steps\": {\n" << steps_out << "\n  },\n  \"rows\": {\n" << rows_out << "\n  },\n  \"screens\": {\n"
      << screens_out << "\n  }\n}\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "step_table: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
