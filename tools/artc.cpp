// The screen image tool: turns an image's text source into the bytes the
// build embeds, writes it as a 4000-byte BIN file, or shows it on the
// terminal for review.
//
//   artc embed IMAGE.art OUT.inc           the bytes as a C++ initialiser list
//   artc bin IMAGE.art OUT.bin [TITLE [DATE]]
//                                          a BIN file with a SAUCE record, for
//                                          the ANSI-art editors (DATE CCYYMMDD)
//   artc raw IMAGE.bin OUT                 a BIN file back to the 4000 bytes
//   artc text IMAGE.bin                    a BIN file back as text source
//   artc show IMAGE.art                    the image in colour on this terminal

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include "art.h"
#include "render.h"

namespace {
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

int usage() {
  std::cerr << "usage: artc embed IMAGE.art OUT.inc | artc bin IMAGE.art OUT.bin [TITLE [DATE]]\n"
               "       artc raw IMAGE.bin OUT | artc text IMAGE.bin | artc show IMAGE.art\n";
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string command = argv[1];
  try {
    if (command == "text") {
      std::cout << format_art(from_bin(read_file(argv[2])));
      return 0;
    }
    if (command == "raw" && argc == 4) {
      ScreenCells image = from_bin(read_file(argv[2]));
      write_file(argv[3], std::string(image.begin(), image.end()));
      return 0;
    }
    ScreenCells image = parse_art(read_file(argv[2]));
    if (command == "embed" && argc == 4) {
      std::ostringstream out;
      for (int i = 0; i < SCREEN_BYTES; ++i) out << int{image[i]} << (i % 20 == 19 ? ",\n" : ",");
      write_file(argv[3], out.str());
    } else if (command == "bin" && argc >= 4) {
      SauceInfo info{argc > 4 ? argv[4] : "quorvane application generator", "", "quorvane",
                     argc > 5 ? argv[5] : "19971224"};
      write_file(argv[3], to_sauced_bin(image, info));
    } else if (command == "show") {
      TerminalFrame frame;
      TerminalCaps caps;
      caps.linefeed_moves_down = false;
      std::string out = "\x1b[H\x1b[2J";
      render(frame, ConsoleView{image, 1, 25, true}, caps, out);
      out += "\x1b[0m\n";
      std::fwrite(out.data(), 1, out.size(), stdout);
    } else {
      return usage();
    }
  } catch (const std::exception& e) {
    std::cerr << "artc: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
