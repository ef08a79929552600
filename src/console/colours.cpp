// Colour: the VGA palette and how each terminal's colour tier shows a PC
// attribute, as the SGR parameters that switch the pen from one attribute
// to another.

#include "colours.h"

namespace {

struct Pen {
  int fg;  // SGR parameters as a small code: see append_colour
  int bg;
  bool bold;
  bool blink;
  bool dim = false;
};

// Without colour, each colour by its lightness: the light ones bold, the
// dark ones dim, the rest plain; so 0Bh still stands out from 09h.
enum class Lightness { DARK, MIDDLE, LIGHT };
constexpr Lightness LIGHTNESS[16] = {
    Lightness::DARK,   Lightness::DARK,   Lightness::MIDDLE, Lightness::MIDDLE,  // black blue green cyan
    Lightness::DARK,   Lightness::MIDDLE, Lightness::MIDDLE, Lightness::MIDDLE,  // red magenta brown grey
    Lightness::DARK,   Lightness::MIDDLE, Lightness::LIGHT,  Lightness::LIGHT,   // dark grey, light blue..cyan
    Lightness::MIDDLE, Lightness::MIDDLE, Lightness::LIGHT,  Lightness::LIGHT,   // light red, magenta, yellow, white
};

Pen pen_of(int attribute, const TerminalCaps& caps) {
  int fg = attribute & 0x0F;
  int bg = (attribute >> 4) & 0x07;
  Pen p{fg, bg, false, caps.blink && (attribute & 0x80) != 0};
  switch (caps.tier) {
    case ColourTier::MONO:
      p.fg = p.bg = -1;
      p.bold = LIGHTNESS[fg] == Lightness::LIGHT;
      p.dim = caps.dim && LIGHTNESS[fg] == Lightness::DARK;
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
        append_decimal(out, (foreground ? 30 : 40) + colour);
      } else {
        append_decimal(out, (foreground ? 90 : 100) + colour - 8);
      }
      return;
    case ColourTier::XTERM256:
      out += foreground ? "38;5;" : "48;5;";
      append_decimal(out, colour);
      return;
    case ColourTier::DIRECT: {
      std::uint32_t rgb = VGA_RGB[colour];
      out += foreground ? "38;2;" : "48;2;";
      append_decimal(out, static_cast<int>(rgb >> 16));
      out.push_back(';');
      append_decimal(out, static_cast<int>((rgb >> 8) & 0xFF));
      out.push_back(';');
      append_decimal(out, static_cast<int>(rgb & 0xFF));
      return;
    }
  }
}

}  // namespace

void append_sgr(int from, int to, const TerminalCaps& caps, std::string& out) {
  if (from == to) return;
  Pen want = pen_of(to, caps);
  // The parameters go straight into out after the CSI, and are taken back
  // if none is needed.
  std::size_t start = out.size();
  out += "\x1b[";
  std::size_t params = out.size();
  if (from < 0) {
    out += "0";
    if (want.bold) out += ";1";
    if (want.dim) out += ";2";
    if (want.blink) out += ";5";
    if (want.fg >= 0) {
      out.push_back(';');
      append_colour(out, true, want.fg, caps);
      out.push_back(';');
      append_colour(out, false, want.bg, caps);
    }
  } else {
    Pen have = pen_of(from, caps);
    auto next = [&] {
      if (out.size() > params) out.push_back(';');
    };
    // 22 ends both bold and dim: the one still wanted is set again.
    bool normal = (have.bold && !want.bold) || (have.dim && !want.dim);
    if (normal) next(), out += "22";
    if (want.bold && (normal || !have.bold)) next(), out += "1";
    if (want.dim && (normal || !have.dim)) next(), out += "2";
    if (have.blink != want.blink) next(), out += want.blink ? "5" : "25";
    if (have.fg != want.fg) next(), append_colour(out, true, want.fg, caps);
    if (have.bg != want.bg) next(), append_colour(out, false, want.bg, caps);
    if (out.size() == params) {
      out.resize(start);
      return;
    }
  }
  out.push_back('m');
}
