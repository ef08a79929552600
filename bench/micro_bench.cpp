// Micro-benchmarks: the renderer's time and bytes for a typed character, a
// menu highlight move and a full repaint; and keystrokes through the whole
// program on the scripted device.

#include <benchmark/benchmark.h>

#include <string>

#include "console.h"
#include "content.h"
#include "form.h"
#include "layout.h"
#include "menu.h"
#include "program.h"
#include "render.h"
#include "scripted_device.h"
#include "shell.h"
#include "slots.h"

namespace {

// The start screen with the menu drawn by the menu itself, line
// highlighted, and the cursor where drawing it left the cursor.
ScreenShot screen_with_menu(int highlighted) {
  reset_console();
  screen_buffer = start_screen;
  draw_menu(static_cast<std::uint8_t>(highlighted));
  return take_shot();
}

// The start screen with the first kind's form drawn by the form itself,
// its first line highlighted as the editor shows the line it edits.
ScreenCells screen_with_form() {
  reset_console();
  reset_shell();
  screen_buffer = start_screen;
  selected_kind = KIND_JOIN;
  draw_form();
  draw_field_line(1, COLOR_HIGHLIGHT);
  return screen_buffer;
}

// Characters typed into the first form line's answer, one render each, from
// its first column to its last and over again.
void BM_RenderTypedCharacter(benchmark::State& state) {
  TerminalCaps caps;
  ScreenCells cells = screen_with_form();
  constexpr int ROW = form_line_row(1);
  const int last_column = field_end_columns[1] - 1;
  std::string out;
  TerminalFrame frame;
  render(frame, ConsoleView{cells, ANSWER_COLUMN, ROW, true}, caps, out);
  std::size_t bytes = 0;
  int column = ANSWER_COLUMN;
  unsigned typed = 0;
  for (auto _ : state) {
    cells[cell_offset(column, ROW)] = static_cast<std::uint8_t>('a' + typed++ % 25);
    cells[cell_offset(column, ROW) + 1] = COLOR_HIGHLIGHT;
    out.clear();
    int next = column == last_column ? ANSWER_COLUMN : column + 1;
    render(frame, ConsoleView{cells, column + 1, ROW, true}, caps, out);
    bytes += out.size();
    column = next;
    if (column == ANSWER_COLUMN) {  // back to the start of the line: settle there untimed
      state.PauseTiming();
      out.clear();
      render(frame, ConsoleView{cells, ANSWER_COLUMN, ROW, true}, caps, out);
      state.ResumeTiming();
    }
  }
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RenderTypedCharacter);

void BM_RenderMenuMove(benchmark::State& state) {
  TerminalCaps caps;
  ScreenShot one = screen_with_menu(1), two = screen_with_menu(2);
  std::string out;
  TerminalFrame frame;
  render(frame, ConsoleView{one.cells, one.cursor_column, one.cursor_row, false}, caps, out);
  std::size_t bytes = 0;
  bool at_two = false;
  for (auto _ : state) {
    out.clear();
    const ScreenShot& shot = at_two ? one : two;
    render(frame, ConsoleView{shot.cells, shot.cursor_column, shot.cursor_row, false}, caps, out);
    bytes += out.size();
    at_two = !at_two;
  }
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RenderMenuMove);

void BM_RenderFullRepaint(benchmark::State& state) {
  TerminalCaps caps;
  ScreenShot shot = screen_with_menu(1);
  std::string out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    TerminalFrame frame;
    out.clear();
    render(frame, ConsoleView{shot.cells, shot.cursor_column, shot.cursor_row, false}, caps, out);
    bytes += out.size();
  }
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RenderFullRepaint);

// A whole run: start-up, the menu, the first kind's form with its alias
// typed to the full, Esc, the closing panel. Items are the keys.
void BM_ProgramKeystrokes(benchmark::State& state) {
  std::string script = "<Enter>" + std::string(field_end_columns[1] - ANSWER_COLUMN, 'q') + "<Esc><Esc>x";
  auto keys = parse_key_script(script);
  for (auto _ : state) {
    ScriptedDevice device;
    for (KeyEvent k : keys) device.push(k);
    reset_console();
    reset_shell();
    reset_slots();
    benchmark::DoNotOptimize(program_main(device));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_ProgramKeystrokes);

}  // namespace

BENCHMARK_MAIN();
