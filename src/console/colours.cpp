// Colour: the VGA palette and how each terminal's colour tier shows a PC
// attribute, as the SGR parameters that switch the pen from one attribute
// to another.

#include "colours.h"

#include "render.h"

namespace {

void append_int(std::string& out, int n) {
  char digits[12];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) out.push_back(digits[--len]);
}

struct Pen {
  int fg;  // SGR parameters as a small code: see append_colour
  int bg;
  bool bold;
  bool blink;
};

Pen pen_of(int attribute, const TerminalCaps& caps) {
  int fg = attribute & 0x0F;
  int bg = (attribute >> 4) & 0x07;
  Pen p{fg, bg, false, caps.blink && (attribute & 0x80) != 0};
  switch (caps.tier) {
    case ColourTier::MONO:
      p.fg = p.bg = -1;
      p.bold = fg >= 8;
      break;
    case ColourTier::ANSI8:
      p.fg = VGA_TO_ANSI[fg] & 7;
      p.bg = VGA_TO_ANSI[bg];
      p.bold = fg >= 8;
      break;
    case ColourTier::ANSI16:
      p.fg = VGA_TO_ANSI[fg];
      p.bg = VGA_TO_ANSI[bg];
      break;
    case ColourTier::XTERM256:
      p.fg = VGA_TO_XTERM256[fg];
      p.bg = VGA_TO_XTERM256[bg];
      break;
    case ColourTier::DIRECT:
      break;  // VGA numbers, written as RGB below
  }
  return p;
}

void append_colour(std::string& out, bool foreground, int colour, const TerminalCaps& caps) {
  switch (caps.tier) {
    case ColourTier::MONO:
      return;
    case ColourTier::ANSI8:
    case ColourTier::ANSI16:
      if (colour < 8) {
        append_int(out, (foreground ? 30 : 40) + colour);
      } else {
        append_int(out, (foreground ? 90 : 100) + colour - 8);
      }
      return;
    case ColourTier::XTERM256:
      out += foreground ? "38;5;" : "48;5;";
      append_int(out, colour);
      return;
    case ColourTier::DIRECT: {
      std::uint32_t rgb = VGA_RGB[colour];
      out += foreground ? "38;2;" : "48;2;";
      append_int(out, static_cast<int>(rgb >> 16));
      out.push_back(';');
      append_int(out, static_cast<int>((rgb >> 8) & 0xFF));
      out.push_back(';');
      append_int(out, static_cast<int>(rgb & 0xFF));
      return;
    }
  }
}

}  // namespace

void append_sgr(int from, int to, const TerminalCaps& caps, std::string& out) {
  if (from == to) return;
  Pen want = pen_of(to, caps);
  std::string params;
  if (from < 0) {
    params = "0";
    if (want.bold) params += ";1";
    if (want.blink) params += ";5";
    if (want.fg >= 0) {
      params.push_back(';');
      append_colour(params, true, want.fg, caps);
      params.push_back(';');
      append_colour(params, false, want.bg, caps);
    }
  } else {
    Pen have = pen_of(from, caps);
    auto add = [&](auto&& write) {
      if (!params.empty()) params.push_back(';');
      write();
    };
    if (have.bold != want.bold) add([&] { params += want.bold ? "1" : "22"; });
    if (have.blink != want.blink) add([&] { params += want.blink ? "5" : "25"; });
    if (have.fg != want.fg) add([&] { append_colour(params, true, want.fg, caps); });
    if (have.bg != want.bg) add([&] { append_colour(params, false, want.bg, caps); });
    if (params.empty()) return;
  }
  out += "\x1b[";
  out += params;
  out.push_back('m');
}
