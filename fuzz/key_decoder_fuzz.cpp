// Arbitrary terminal input, and arbitrary extra key strings such as a
// strange terminfo entry may hold, through the key decoder (and the search
// for a cursor position report): it never crashes and never gives a key
// outside the key table's shapes.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "key_decoder.h"

namespace {

// The keys that are no characters: (scan code, 00h) of a PC key, or one of
// Esc, Enter, Backspace, Tab with their codes.
bool pc_key(KeyEvent k) {
  switch (k.scan) {
    case SCAN_ESC: return k.chr == 0x1B;
    case SCAN_ENTER: return k.chr == 0x0D;
    case SCAN_BACKSPACE: return k.chr == 0x08 || k.chr == 0;  // Alt+Backspace: 00h
    case SCAN_TAB: return k.chr == 0x09 || k.chr == 0;        // Shift+Tab: 00h
    default: break;
  }
  if (k.chr != 0) return false;
  bool alt_letter = (k.scan >= 0x10 && k.scan <= 0x19) || (k.scan >= 0x1E && k.scan <= 0x26) ||
                    (k.scan >= 0x2C && k.scan <= 0x32);
  bool function_keys = k.scan >= SCAN_F1 && k.scan <= SCAN_F10;
  bool cursor_keys = k.scan >= SCAN_HOME && k.scan <= SCAN_DEL && k.scan != 0x4A && k.scan != 0x4E;
  bool modified = (k.scan >= SCAN_SHIFT_F1 && k.scan <= 0x71) || (k.scan >= SCAN_CTRL_LEFT && k.scan <= SCAN_CTRL_DOWN) ||
                  (k.scan >= SCAN_CTRL_INS && k.scan <= SCAN_CTRL_DEL) ||
                  (k.scan >= SCAN_ALT_HOME && k.scan <= SCAN_ALT_DEL && k.scan != 0x9A && k.scan != 0x9C &&
                   k.scan != 0x9E);
  return alt_letter || function_keys || cursor_keys || modified;
}

bool in_key_table(KeyEvent k) {
  if (pc_key(k)) return true;
  if (k.chr >= 0x20 && k.chr < 0x7F) return k.scan == ascii_scan_code(static_cast<char>(k.chr));
  if (k.scan == 0) return k.chr >= 0x01;  // a glyph of code page 437 beyond ASCII
  if (k.chr >= 0x01 && k.chr <= 0x1A) return k.scan == ascii_scan_code(static_cast<char>('a' + k.chr - 1));
  switch (k.chr) {
    case 0x00: return k.scan == 0x03;
    case 0x1C: return k.scan == 0x2B;
    case 0x1D: return k.scan == 0x1B;
    case 0x1E: return k.scan == 0x07;
    case 0x1F: return k.scan == 0x0C;
    default: return false;
  }
}

constexpr KeyEvent TERMINFO_KEYS[] = {{SCAN_UP, 0}, {SCAN_F1, 0}, {SCAN_ENTER, 0x0D}, {SCAN_BACKSPACE, 0x08}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  LocaleSet set = (data[0] & 1) != 0 ? LocaleSet{} : latin1_set();
  int extra = (data[0] >> 1) & 3;
  std::size_t at = 1;
  KeySequences sequences;
  for (int i = 0; i < extra && at < size; ++i) {
    std::size_t length = data[at++] % 12;
    if (at + length > size) break;
    std::string_view bytes(reinterpret_cast<const char*>(data + at), length);
    sequences.add(bytes, TERMINFO_KEYS[i]);
    at += length;
  }
  KeyDecoder decoder(sequences, set, 25);
  // As after a terminal that did not answer the UTF-8 question in time.
  if ((data[0] & 8) != 0) decoder.drop_position_report();
  // A report found lies whole within the input.
  std::string_view all(reinterpret_cast<const char*>(data), size);
  PositionReport report = find_position_report(all);
  if (report.found() && (report.at + report.length > size || all[report.at + report.length - 1] != 'R')) std::abort();
  std::int64_t now = 0;
  while (at < size) {
    // Each chunk arrives a few milliseconds after the one before.
    // As the terminal device reads: no more than the room for keys allows.
    std::size_t length = 1 + data[at] % 16;
    if (decoder.room() < 40) {
      while (decoder.has_key()) {
        if (!in_key_table(decoder.pop_key())) std::abort();
      }
    }
    now += data[at] >> 4;
    ++at;
    if (at + length > size) length = size - at;
    decoder.feed(std::string_view(reinterpret_cast<const char*>(data + at), length), now);
    at += length;
    decoder.expire(now);
  }
  decoder.expire(now + 1000);
  while (decoder.has_key()) {
    if (!in_key_table(decoder.pop_key())) std::abort();
  }
  if (decoder.deadline() != -1) std::abort();  // nothing is left half-read for ever
  return 0;
}
