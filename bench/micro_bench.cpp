// Micro-benchmarks: the renderer's time and bytes for a typed character, a
// menu highlight move and a full repaint; and keystrokes through the whole
// program on the scripted device.

#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "console.h"
#include "content.h"
#include "program.h"
#include "render.h"
#include "scripted_device.h"
#include "shell.h"
#include "slots.h"

namespace {

std::array<std::uint8_t, 4000> screen_with_menu(int highlighted) {
  std::array<std::uint8_t, 4000> cells = start_screen;
  for (int line = 1; line <= 5; ++line) {
    std::string_view text = menu_lines[line];
    for (std::size_t i = 0; i < text.size(); ++i) {
      int at = 2 * (80 * (14 + line) + 25 + static_cast<int>(i));
      cells[at] = static_cast<std::uint8_t>(text[i]);
      cells[at + 1] = line == highlighted ? 0x0B : 0x09;
    }
  }
  return cells;
}

void BM_RenderTypedCharacter(benchmark::State& state) {
  TerminalCaps caps;
  auto cells = start_screen;
  std::string out;
  TerminalFrame frame;
  cells[2 * (80 * 12 + 41) + 1] = 0x0B;  // the pen ends in the line's colour, as after drawing it
  render(frame, ConsoleView{cells, 42, 13, true}, caps, out);
  std::size_t bytes = 0;
  int column = 42;
  unsigned typed = 0;
  for (auto _ : state) {
    cells[2 * (80 * 12 + column - 1)] = static_cast<std::uint8_t>('a' + typed++ % 25);
    cells[2 * (80 * 12 + column - 1) + 1] = 0x0B;
    out.clear();
    int next = column == 77 ? 42 : column + 1;
    render(frame, ConsoleView{cells, column + 1, 13, true}, caps, out);
    bytes += out.size();
    column = next;
    if (column == 42) {  // back to the start of the line: settle there untimed
      state.PauseTiming();
      out.clear();
      render(frame, ConsoleView{cells, 42, 13, true}, caps, out);
      state.ResumeTiming();
    }
  }
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RenderTypedCharacter);

void BM_RenderMenuMove(benchmark::State& state) {
  TerminalCaps caps;
  auto one = screen_with_menu(1), two = screen_with_menu(2);
  std::string out;
  TerminalFrame frame;
  render(frame, ConsoleView{one, 1, 21, false}, caps, out);
  std::size_t bytes = 0;
  bool at_two = false;
  for (auto _ : state) {
    out.clear();
    render(frame, ConsoleView{(at_two ? one : two), 1, 21, false}, caps, out);
    bytes += out.size();
    at_two = !at_two;
  }
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RenderMenuMove);

void BM_RenderFullRepaint(benchmark::State& state) {
  TerminalCaps caps;
  auto cells = screen_with_menu(1);
  std::string out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    TerminalFrame frame;
    out.clear();
    render(frame, ConsoleView{cells, 1, 21, false}, caps, out);
    bytes += out.size();
  }
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RenderFullRepaint);

// A whole run: start-up, the menu, a form with 36 typed characters, Esc,
// the closing panel. Items are the keys.
void BM_ProgramKeystrokes(benchmark::State& state) {
  std::string script = "<Enter>" + std::string(36, 'q') + "<Esc><Esc>x";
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
