// The screen image tool: turns an image's text source into the bytes the
// build embeds, writes it as a BIN file with its SAUCE record and back, or
// shows it on the terminal for review.
//
//   artc embed IMAGE.art OUT.inc           the bytes as a C++ initialiser list
//   artc bin IMAGE.art OUT.bin [TITLE [DATE]] [--author NAME] [--group NAME]
//                                          a BIN file with a SAUCE record, for
//                                          the ANSI-art tools (DATE CCYYMMDD)
//   artc raw IMAGE.bin OUT                 a BIN file back to the 4000 bytes
//   artc text IMAGE.bin [IMAGE.art]        a BIN file back as text source, on
//                                          standard output or replacing
//                                          IMAGE.art under its head comments
//   artc show IMAGE.art|IMAGE.bin          the image in colour, where the cursor is

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "art.h"
#include "glyphs.h"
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
  std::cerr << "usage: artc embed IMAGE.art OUT.inc\n"
               "       artc bin IMAGE.art OUT.bin [TITLE [DATE]] [--author NAME] [--group NAME]\n"
               "       artc raw IMAGE.bin OUT | artc text IMAGE.bin [IMAGE.art] | artc show IMAGE.art|IMAGE.bin\n";
  return 2;
}

bool is_bin_name(const std::string& path) {
  return path.size() > 4 && (path.compare(path.size() - 4, 4, ".bin") == 0 || path.compare(path.size() - 4, 4, ".BIN") == 0);
}

// Reads a BIN file and says on standard error what the program will show
// differently: with iCE colours bit 7 of an attribute is a bright background,
// where the PC's text mode (and this program) blinks.
BinFile read_bin(const std::string& path) {
  BinFile bin = from_bin(read_file(path));
  if (bin.sauce.ice_colours) {
    std::cerr << "artc: warning: " << path << " is drawn with iCE colours: " << bin.bright_backgrounds
              << " cells with a bright background (background 8..f) blink on the program's screen\n";
  }
  return bin;
}

// The image inline at the cursor, row after row, the colours reset before
// each newline so that a scroll paints no colour; the cursor ends below it.
std::string show(const ScreenCells& image) {
  TerminalCaps caps;
  std::string out;
  for (int r = 1; r <= SCREEN_ROWS; ++r) {
    int pen = -1;
    for (int c = 1; c <= SCREEN_COLUMNS; ++c) {
      std::uint8_t code = cell_char(image, c, r);
      std::uint8_t attr = cell_attr(image, c, r);
      append_sgr(pen, attr, caps, out);
      pen = attr;
      char bytes[3];
      out.append(bytes, utf8_encode(code == 0 ? U' ' : CP437_TO_UNICODE[code], bytes));
    }
    out += "\x1b[0m\n";
  }
  return out;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  SauceInfo info{"quorvane application generator", "", "quorvane", "19971224", {}, false};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--author" || a == "--group") && i + 1 < argc) {
      (a == "--author" ? info.author : info.group) = argv[++i];
    } else {
      args.push_back(a);
    }
  }
  if (args.size() < 2) return usage();
  const std::string& command = args[0];
  try {
    if (command == "text" && (args.size() == 2 || args.size() == 3)) {
      BinFile bin = read_bin(args[1]);
      std::vector<std::string> comments = bin.sauce.comments;
      if (args.size() == 2) {
        std::cout << format_art(bin.image, comments);
        return 0;
      }
      // In place: the source's own head comments stay; the new text replaces
      // it in one rename, so a failed write leaves the old source whole.
      if (std::ifstream(args[2])) comments = art_comments(read_file(args[2]));
      write_file(args[2] + ".new", format_art(bin.image, comments));
      if (std::rename((args[2] + ".new").c_str(), args[2].c_str()) != 0) {
        throw std::runtime_error("cannot replace " + args[2]);
      }
    } else if (command == "raw" && args.size() == 3) {
      ScreenCells image = read_bin(args[1]).image;
      write_file(args[2], std::string(image.begin(), image.end()));
    } else if (command == "show" && args.size() == 2) {
      ScreenCells image = is_bin_name(args[1]) ? read_bin(args[1]).image : parse_art(read_file(args[1]));
      std::string out = show(image);
      std::fwrite(out.data(), 1, out.size(), stdout);
    } else if (command == "embed" && args.size() == 3) {
      ScreenCells image = parse_art(read_file(args[1]));
      std::ostringstream out;
      for (int i = 0; i < SCREEN_BYTES; ++i) out << int{image[i]} << (i % 20 == 19 ? ",\n" : ",");
      write_file(args[2], out.str());
    } else if (command == "bin" && args.size() >= 3 && args.size() <= 5) {
      std::string text = read_file(args[1]);
      ScreenCells image = parse_art(text);
      if (args.size() > 3) info.title = args[3];
      if (args.size() > 4) info.date = args[4];
      write_file(args[2], to_sauced_bin(image, info));
    } else {
      return usage();
    }
  } catch (const std::exception& e) {
    std::cerr << "artc: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
