// Decoding of terminal input into PC key events: the key sequences, the
// xterm-style modifiers on them, Alt as a leading Esc, UTF-8 or the locale's
// single bytes, and the sequences that are no keys (mouse reports, terminal
// replies, strings) dropped whole.

#include "key_decoder.h"

#include "glyphs.h"

namespace {

constexpr KeyEvent key(std::uint8_t scan, std::uint8_t chr = 0) { return {scan, chr}; }

// The key of a character beyond ASCII read as code page 437 code: a base
// letter (below 80h) as its own key types it, any other with no scan code.
constexpr KeyEvent code_key(std::uint8_t code) {
  return code < 0x80 ? typed_key(static_cast<char>(code)) : key(0x00, code);
}

struct Variant {
  std::string_view bytes;
  KeyEvent key;
};

// What xterm, the Linux console, rxvt, screen and tmux send, in either
// cursor-key mode and with the keypad in application mode.
constexpr Variant VARIANTS[] = {
    {"\x1b[A", key(SCAN_UP)},     {"\x1bOA", key(SCAN_UP)},
    {"\x1b[B", key(SCAN_DOWN)},   {"\x1bOB", key(SCAN_DOWN)},
    {"\x1b[D", key(SCAN_LEFT)},   {"\x1bOD", key(SCAN_LEFT)},
    {"\x1b[C", key(SCAN_RIGHT)},  {"\x1bOC", key(SCAN_RIGHT)},
    {"\x1b[H", key(SCAN_HOME)},   {"\x1bOH", key(SCAN_HOME)},
    {"\x1b[1~", key(SCAN_HOME)},  {"\x1b[7~", key(SCAN_HOME)},
    {"\x1b[F", key(SCAN_END)},    {"\x1bOF", key(SCAN_END)},
    {"\x1b[4~", key(SCAN_END)},   {"\x1b[8~", key(SCAN_END)},
    {"\x1b[5~", key(SCAN_PGUP)},  {"\x1b[6~", key(SCAN_PGDN)},
    {"\x1b[2~", key(SCAN_INS)},   {"\x1b[3~", key(SCAN_DEL)},
    {"\x1b[E", key(SCAN_KEYPAD_5)}, {"\x1bOE", key(SCAN_KEYPAD_5)}, {"\x1b[G", key(SCAN_KEYPAD_5)},
    {"\x1bOG", key(SCAN_KEYPAD_5)},  // PuTTY in the cursor-key mode
    // st with the keypad numeric: Ins and Del, on the keypad and off it.
    {"\x1b[4h", key(SCAN_INS)},  {"\x1b[P", key(SCAN_DEL)},
    {"\x1b[Z", key(SCAN_TAB)},    // Shift+Tab
    {"\x1bOM", key(SCAN_ENTER, 0x0D)},
    {"\x1bOP", key(0x3B)},  {"\x1bOQ", key(0x3C)},  {"\x1bOR", key(0x3D)},  {"\x1bOS", key(0x3E)},
    {"\x1b[[A", key(0x3B)}, {"\x1b[[B", key(0x3C)}, {"\x1b[[C", key(0x3D)}, {"\x1b[[D", key(0x3E)},
    {"\x1b[[E", key(0x3F)},
    {"\x1b[11~", key(0x3B)}, {"\x1b[12~", key(0x3C)}, {"\x1b[13~", key(0x3D)}, {"\x1b[14~", key(0x3E)},
    {"\x1b[15~", key(0x3F)}, {"\x1b[17~", key(0x40)}, {"\x1b[18~", key(0x41)}, {"\x1b[19~", key(0x42)},
    {"\x1b[20~", key(0x43)}, {"\x1b[21~", key(0x44)},
    {"\x1b[23~", key(SCAN_F11)}, {"\x1b[24~", key(SCAN_F12)},
    // rxvt: Shift and Ctrl with the arrows.
    {"\x1b[a", key(SCAN_UP)},  {"\x1b[b", key(SCAN_DOWN)},  {"\x1b[c", key(SCAN_RIGHT)},  {"\x1b[d", key(SCAN_LEFT)},
    {"\x1bOa", key(SCAN_CTRL_UP)}, {"\x1bOb", key(SCAN_CTRL_DOWN)},
    {"\x1bOc", key(SCAN_CTRL_RIGHT)}, {"\x1bOd", key(SCAN_CTRL_LEFT)},
    // The keypad in application mode: each key the character as the top
    // row types it.
    {"\x1bOp", typed_key('0')},  {"\x1bOq", typed_key('1')},  {"\x1bOr", typed_key('2')},  {"\x1bOs", typed_key('3')},
    {"\x1bOt", typed_key('4')},  {"\x1bOu", typed_key('5')},  {"\x1bOv", typed_key('6')},  {"\x1bOw", typed_key('7')},
    {"\x1bOx", typed_key('8')},  {"\x1bOy", typed_key('9')},  {"\x1bOj", typed_key('*')},  {"\x1bOk", typed_key('+')},
    {"\x1bOl", typed_key(',')},  {"\x1bOm", typed_key('-')},  {"\x1bOn", typed_key('.')},  {"\x1bOo", typed_key('/')},
    {"\x1bOX", typed_key('=')},
};

struct Modified {
  std::uint8_t base, shift, ctrl, alt;
};

// The PC codes of the cursor keys and F11, F12 with a modifier held.
constexpr Modified MODIFIED[] = {
    {SCAN_UP, SCAN_UP, SCAN_CTRL_UP, SCAN_ALT_UP},
    {SCAN_DOWN, SCAN_DOWN, SCAN_CTRL_DOWN, SCAN_ALT_DOWN},
    {SCAN_LEFT, SCAN_LEFT, SCAN_CTRL_LEFT, SCAN_ALT_LEFT},
    {SCAN_RIGHT, SCAN_RIGHT, SCAN_CTRL_RIGHT, SCAN_ALT_RIGHT},
    {SCAN_HOME, SCAN_HOME, SCAN_CTRL_HOME, SCAN_ALT_HOME},
    {SCAN_END, SCAN_END, SCAN_CTRL_END, SCAN_ALT_END},
    {SCAN_PGUP, SCAN_PGUP, SCAN_CTRL_PGUP, SCAN_ALT_PGUP},
    {SCAN_PGDN, SCAN_PGDN, SCAN_CTRL_PGDN, SCAN_ALT_PGDN},
    {SCAN_INS, SCAN_INS, SCAN_CTRL_INS, SCAN_ALT_INS},
    {SCAN_DEL, SCAN_DEL, SCAN_CTRL_DEL, SCAN_ALT_DEL},
    {SCAN_F11, SCAN_SHIFT_F11, SCAN_CTRL_F11, SCAN_ALT_F11},
    {SCAN_F12, SCAN_SHIFT_F12, SCAN_CTRL_F12, SCAN_ALT_F12},
};

// bits: xterm's modifier parameter minus 1 (1 Shift, 2 Alt, 4 Ctrl).
KeyEvent with_modifiers(KeyEvent k, int bits) {
  bool shift = bits & 1, alt = bits & 2, ctrl = bits & 4;
  if (k.chr != 0 || bits == 0) return k;
  if (k.scan >= SCAN_F1 && k.scan <= SCAN_F10) {
    int i = k.scan - SCAN_F1;
    std::uint8_t first = alt ? SCAN_ALT_F1 : ctrl ? SCAN_CTRL_F1 : shift ? SCAN_SHIFT_F1 : SCAN_F1;
    return key(static_cast<std::uint8_t>(first + i));
  }
  for (const Modified& m : MODIFIED) {
    if (m.base == k.scan) return key(alt ? m.alt : ctrl ? m.ctrl : shift ? m.shift : m.base);
  }
  return k;
}

int number(std::string_view digits) {
  if (digits.empty() || digits.size() > 3) return -1;
  int n = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return -1;
    n = 10 * n + ch - '0';
  }
  return n;
}

}  // namespace

PositionReport find_position_report(std::string_view bytes) {
  for (std::size_t at = bytes.find("\x1b["); at != std::string_view::npos; at = bytes.find("\x1b[", at + 1)) {
    std::size_t i = at + 2;
    int numbers = 0, column = 0;
    for (;; ++i) {
      std::size_t first = i;
      int n = 0;
      while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && i - first < 4) n = 10 * n + bytes[i++] - '0';
      if (i == first || i >= bytes.size()) break;
      column = n;
      ++numbers;
      if (numbers == 1 && bytes[i] == ';') continue;
      if (numbers == 2 && bytes[i] == 'R') return {at, i + 1 - at, column};
      break;
    }
  }
  return {};
}

KeySequences::KeySequences() {
  for (const Variant& v : VARIANTS) add(v.bytes, v.key);
}

void KeySequences::add(std::string_view bytes, KeyEvent k) {
  if (bytes.size() < 2 || bytes[0] != '\x1b' || bytes.size() > entries_[0].bytes.size()) return;
  if (find(bytes) != nullptr || count_ == CAPACITY) return;
  KeySequence& e = entries_[count_++];
  for (std::size_t i = 0; i < bytes.size(); ++i) e.bytes[i] = bytes[i];
  e.length = static_cast<std::uint8_t>(bytes.size());
  e.key = k;
}

const KeyEvent* KeySequences::find(std::string_view bytes) const {
  for (int i = 0; i < count_; ++i) {
    const KeySequence& e = entries_[i];
    if (std::string_view(e.bytes.data(), e.length) == bytes) return &e.key;
  }
  return nullptr;
}

KeyDecoder::KeyDecoder(const KeySequences& sequences, const LocaleSet& set, int esc_delay_ms)
    : sequences_(&sequences), utf8_(set.utf8), high_byte_code_(set.high_byte_code), esc_delay_ms_(esc_delay_ms) {}

void KeyDecoder::push(KeyEvent k) {
  int next = (tail_ + 1) % QUEUE_CAPACITY;
  if (next == head_) return;  // never, when fed by room()
  queue_[tail_] = k;
  tail_ = next;
}

KeyEvent KeyDecoder::pop_key() {
  KeyEvent k = queue_[head_];
  head_ = (head_ + 1) % QUEUE_CAPACITY;
  return k;
}

void KeyDecoder::reset() {
  state_ = State::GROUND;
  pending_length_ = 0;
  overlong_ = false;
  alt_ = false;
  left_ = 0;
}

void KeyDecoder::discard() {
  head_ = tail_ = 0;
  reset();
}

void KeyDecoder::feed(std::string_view bytes, std::int64_t now_ms) {
  for (char ch : bytes) {
    feed_byte(static_cast<std::uint8_t>(ch));
    pending_since_ = now_ms;
  }
}

std::int64_t KeyDecoder::deadline() const {
  if (state_ == State::GROUND || state_ == State::UTF8) return -1;
  return pending_since_ + esc_delay_ms_;
}

void KeyDecoder::expire(std::int64_t now_ms) {
  std::int64_t due = deadline();
  if (due < 0 || now_ms < due) return;
  if (alt_) push(key(SCAN_ESC, 0x1B));  // the first of two Escs
  if (state_ == State::ESC) {
    push(key(SCAN_ESC, 0x1B));
  } else if (pending_length_ == 2) {
    // Esc and O, P or X that nothing followed: Alt with the letter.
    char letter = pending_[1];
    if (letter == 'O' || letter == 'P' || letter == 'X') push(key(alt_scan_code(letter)));
  }
  reset();
}

void KeyDecoder::ground(std::uint8_t b) {
  switch (b) {
    case 0x1B: state_ = State::ESC; pending_[0] = '\x1b'; pending_length_ = 1; return;
    case 0x0D: case 0x0A: push(key(SCAN_ENTER, 0x0D)); return;
    case 0x7F: case 0x08: push(key(SCAN_BACKSPACE, 0x08)); return;
    case 0x09: push(key(SCAN_TAB, 0x09)); return;
    case 0x00: push(key(0x03, 0x00)); return;  // Ctrl-@ (Ctrl-2)
    case 0x1C: push(key(0x2B, b)); return;     // Ctrl-backslash
    case 0x1D: push(key(0x1B, b)); return;     // Ctrl-]
    case 0x1E: push(key(0x07, b)); return;     // Ctrl-^
    case 0x1F: push(key(0x0C, b)); return;     // Ctrl-_
    default: break;
  }
  if (b < 0x20) {
    push(key(ascii_scan_code(static_cast<char>('a' + b - 1)), b));  // Ctrl+letter
  } else if (b < 0x80) {
    push(typed_key(static_cast<char>(b)));
  } else if (utf8_) {
    // The lead byte and the range its next byte must be in: overlong
    // forms, surrogates and code points past 10FFFFh are no characters.
    if (b < 0xC2 || b > 0xF4) return;  // a stray continuation or invalid byte
    state_ = State::UTF8;
    pending_[0] = static_cast<char>(b);
    pending_length_ = 1;
    left_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    code_point_ = b & (b >= 0xF0 ? 0x07 : b >= 0xE0 ? 0x0F : 0x1F);
  } else if (std::uint8_t code = high_byte_code_[b - 0x80]; code != 0) {
    push(code_key(code));
  } else if (b == 0x9B || b == 0x8F || b == 0x90 || b == 0x9D || b == 0x98 || b == 0x9E || b == 0x9F) {
    // An 8-bit CSI, SS3 or string introducer: as its 7-bit form.
    state_ = State::ESC;
    pending_[0] = '\x1b';
    pending_length_ = 1;
    after_esc(static_cast<std::uint8_t>(b - 0x40));
  }
}

void KeyDecoder::finish_utf8() {
  state_ = State::GROUND;
  pending_length_ = 0;
  if (int code = code_point_ >= 0x80 ? typed_code(code_point_) : 0; code > 0) {
    push(code_key(static_cast<std::uint8_t>(code)));
  }
}

void KeyDecoder::after_esc(std::uint8_t b) {
  if (b == 0x1B) {
    // Esc twice: the first stands alone, unless a sequence follows at once
    // (terminals send Alt with a key that way).
    if (alt_) push(key(SCAN_ESC, 0x1B));
    alt_ = true;
    return;
  }
  if (b == '[' || b == 'O') {
    state_ = b == '[' ? State::CSI : State::SS3;
    pending_[pending_length_++] = static_cast<char>(b);
    return;
  }
  if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
    // OSC, DCS, SOS, PM, APC: up to BEL or ST. Esc P and Esc X alone are
    // Alt with the letter (see expire).
    if (alt_) push(key(SCAN_ESC, 0x1B));
    alt_ = false;
    state_ = State::STRING;
    pending_[pending_length_++] = static_cast<char>(b);
    return;
  }
  bool was_alt = alt_;
  reset();
  if (was_alt) push(key(SCAN_ESC, 0x1B));
  if (std::uint8_t scan = alt_scan_code(static_cast<char>(b)); scan != 0) {
    push(key(scan));
  } else if (b == 0x7F) {
    push(key(SCAN_BACKSPACE));  // Alt+Backspace
  } else if (b < 0x20 || b >= 0x80) {
    ground(b);  // Alt with Enter, Tab, a control or a character: the key itself
  }
}

void KeyDecoder::finish_sequence() {
  std::string_view seq(pending_.data(), static_cast<std::size_t>(pending_length_));
  bool alt = alt_;
  bool overlong = overlong_;
  reset();
  if (overlong) return;
  if (drop_report_ && find_position_report(seq).length == seq.size()) {
    drop_report_ = false;
    return;
  }
  const KeyEvent* k = sequences_->find(seq);
  if (k != nullptr) {
    push(with_modifiers(*k, alt ? 2 : 0));
    return;
  }
  // xterm's modifiers: ESC [ 1 ; m X, ESC [ n ; m ~, ESC O m X; rxvt's
  // ESC [ n ^ (Ctrl), $ (Shift), @ (Ctrl+Shift).
  char final = seq.back();
  std::string_view params = seq.substr(2, seq.size() - 3);
  std::size_t semicolon = params.find(';');
  int bits = -1;
  char base[8] = {'\x1b', seq[1]};
  std::size_t base_length = 2;
  if (semicolon != std::string_view::npos) {
    bits = number(params.substr(semicolon + 1)) - 1;
    params = params.substr(0, semicolon);
    if (final != '~' && (params.empty() || params == "1")) params = {};
  } else if (seq[1] == '[' && (final == '^' || final == '$' || final == '@')) {
    bits = final == '^' ? 4 : final == '$' ? 1 : 5;
    final = '~';
  } else if (seq[1] == 'O' && params.size() == 1) {
    bits = number(params) - 1;
    params = {};
  }
  if (bits < 0 || bits > 15 || params.size() > 3) return;
  // xterm sends F1..F4 with a modifier as CSI; without, as SS3.
  if (seq[1] == '[' && params.empty() && final >= 'P' && final <= 'S') base[1] = 'O';
  for (char ch : params) base[base_length++] = ch;
  base[base_length++] = final;
  k = sequences_->find(std::string_view(base, base_length));
  if (k != nullptr) push(with_modifiers(*k, (bits & 7) | (alt ? 2 : 0)));
}

bool KeyDecoder::rxvt_shifted() const {
  // ESC [ n $: rxvt's Shift with a key of the ESC [ n ~ kind.
  if (overlong_ || pending_length_ < 4) return false;
  for (int i = 2; i < pending_length_ - 1; ++i) {
    if (pending_[i] < '0' || pending_[i] > '9') return false;
  }
  return true;
}

void KeyDecoder::in_sequence(std::uint8_t b) {
  if (state_ == State::MOUSE) {
    if (--left_ == 0) reset();  // an old-style mouse report: three bytes, any values
    return;
  }
  if (b < 0x20 || b >= 0x7F) {  // a control or a character breaks the sequence off
    reset();
    feed_byte(b);
    return;
  }
  if (pending_length_ == static_cast<int>(pending_.size())) {
    overlong_ = true;  // far too long to be a key: dropped at its end
  } else {
    pending_[pending_length_++] = static_cast<char>(b);
  }
  bool final = b >= 0x40 && b <= 0x7E;
  if (state_ == State::SS3) {
    // ESC O and a final byte; old xterms put a modifier digit between.
    if (final || pending_length_ > 4) finish_sequence();
    return;
  }
  if (pending_length_ == 3 && b == 'M' && sequences_->find("\x1b[M") == nullptr) {
    state_ = State::MOUSE;
    left_ = 3;
    return;
  }
  bool linux_fkey = pending_length_ >= 3 && pending_[2] == '[';
  if (linux_fkey) {
    if (pending_length_ == 4) finish_sequence();
  } else if ((final && pending_length_ >= 3) || (b == '$' && rxvt_shifted())) {
    finish_sequence();
  }
}

void KeyDecoder::feed_byte(std::uint8_t b) {
  switch (state_) {
    case State::GROUND:
      ground(b);
      return;
    case State::ESC:
      after_esc(b);
      return;
    case State::CSI:
    case State::SS3:
    case State::MOUSE:
      in_sequence(b);
      return;
    case State::STRING:
      if (b == 0x07 || (b == 0x9C && !utf8_ && high_byte_code_[0x1C] == 0)) reset();  // BEL, ST
      else if (b == 0x1B) state_ = State::STRING_ESC;
      else if (pending_length_ < 3) pending_[pending_length_++] = static_cast<char>(b);
      return;
    case State::STRING_ESC:
      // ST ends the string; Esc with anything else ends it and starts anew.
      reset();
      if (b != '\\') {
        ground(0x1B);
        feed_byte(b);
      }
      return;
    case State::UTF8: {
      bool valid = (b & 0xC0) == 0x80;
      if (pending_length_ == 1) {
        auto lead = static_cast<std::uint8_t>(pending_[0]);
        if (lead == 0xE0) valid = b >= 0xA0 && b <= 0xBF;
        if (lead == 0xED) valid = b >= 0x80 && b <= 0x9F;
        if (lead == 0xF0) valid = b >= 0x90 && b <= 0xBF;
        if (lead == 0xF4) valid = b >= 0x80 && b <= 0x8F;
      }
      if (!valid) {  // a broken or invalid character: dropped, the byte taken anew
        reset();
        feed_byte(b);
        return;
      }
      code_point_ = code_point_ << 6 | (b & 0x3F);
      ++pending_length_;
      if (--left_ == 0) finish_utf8();
      return;
    }
  }
}
