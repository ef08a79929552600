// Decoding of terminal input into PC key events.

#include "key_decoder.h"

#include "glyphs.h"

namespace {

// PC scan codes of the US layout for 20h..7Eh, shifted and unshifted alike.
constexpr std::array<std::uint8_t, 95> ASCII_SCAN = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

constexpr KeyEvent key(std::uint8_t scan, std::uint8_t chr = 0) { return {scan, chr}; }

struct Variant {
  std::string_view bytes;
  KeyEvent key;
};

// What xterm, the Linux console, rxvt, screen and tmux send, in either
// cursor-key mode.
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
    {"\x1bOM", key(SCAN_ENTER, 0x0D)},
    {"\x1bOP", key(0x3B)},  {"\x1bOQ", key(0x3C)},  {"\x1bOR", key(0x3D)},  {"\x1bOS", key(0x3E)},
    {"\x1b[[A", key(0x3B)}, {"\x1b[[B", key(0x3C)}, {"\x1b[[C", key(0x3D)}, {"\x1b[[D", key(0x3E)},
    {"\x1b[[E", key(0x3F)},
    {"\x1b[11~", key(0x3B)}, {"\x1b[12~", key(0x3C)}, {"\x1b[13~", key(0x3D)}, {"\x1b[14~", key(0x3E)},
    {"\x1b[15~", key(0x3F)}, {"\x1b[17~", key(0x40)}, {"\x1b[18~", key(0x41)}, {"\x1b[19~", key(0x42)},
    {"\x1b[20~", key(0x43)}, {"\x1b[21~", key(0x44)},
};

}  // namespace

std::uint8_t ascii_scan_code(char ch) {
  auto c = static_cast<unsigned char>(ch);
  if (c < 0x20 || c > 0x7E) return 0;
  return ASCII_SCAN[c - 0x20];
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

KeyDecoder::KeyDecoder(const KeySequences& sequences, bool utf8, int esc_delay_ms)
    : sequences_(&sequences), utf8_(utf8), esc_delay_ms_(esc_delay_ms) {}

void KeyDecoder::push(KeyEvent k) {
  int next = (tail_ + 1) % QUEUE_CAPACITY;
  if (next == head_) return;  // a full queue drops what is typed ahead
  queue_[tail_] = k;
  tail_ = next;
}

KeyEvent KeyDecoder::pop_key() {
  KeyEvent k = queue_[head_];
  head_ = (head_ + 1) % QUEUE_CAPACITY;
  return k;
}

void KeyDecoder::discard() {
  head_ = tail_ = 0;
  pending_length_ = 0;
  utf8_needed_ = 0;
}

void KeyDecoder::feed(std::string_view bytes, std::int64_t now_ms) {
  for (char ch : bytes) {
    if (pending_length_ == 0) pending_since_ = now_ms;
    feed_byte(static_cast<std::uint8_t>(ch));
  }
}

std::int64_t KeyDecoder::deadline() const {
  return pending_length_ == 0 ? -1 : pending_since_ + esc_delay_ms_;
}

void KeyDecoder::expire(std::int64_t now_ms) {
  if (pending_length_ == 0 || now_ms < deadline()) return;
  if (pending_length_ == 1 && pending_[0] == '\x1b') push(key(SCAN_ESC, 0x1B));
  pending_length_ = 0;
  utf8_needed_ = 0;
}

void KeyDecoder::single_byte(std::uint8_t b) {
  switch (b) {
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
  } else if (b < 0x7F) {
    push(key(ascii_scan_code(static_cast<char>(b)), b));
  } else if (!utf8_) {
    // Outside UTF-8 the terminal sends Latin-1; keep what code page 437 has.
    int code = cp437_from_unicode(b);
    if (code >= 0x80) push(key(0x00, static_cast<std::uint8_t>(code)));
  }
}

void KeyDecoder::finish_sequence() {
  const KeyEvent* k = sequences_->find(std::string_view(pending_.data(), pending_length_));
  if (k != nullptr) push(*k);
  pending_length_ = 0;
}

void KeyDecoder::finish_utf8() {
  auto u = [&](int i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(pending_[i])); };
  std::uint32_t cp = 0;
  if (pending_length_ == 2) cp = ((u(0) & 0x1F) << 6) | (u(1) & 0x3F);
  if (pending_length_ == 3) cp = ((u(0) & 0x0F) << 12) | ((u(1) & 0x3F) << 6) | (u(2) & 0x3F);
  pending_length_ = 0;
  int code = cp437_from_unicode(cp);
  if (code >= 0x80) push(key(0x00, static_cast<std::uint8_t>(code)));
}

void KeyDecoder::feed_byte(std::uint8_t b) {
  if (pending_length_ == 0) {
    if (b == 0x1B) {
      pending_[pending_length_++] = '\x1b';
    } else if (utf8_ && b >= 0xC2 && b <= 0xF4) {
      pending_[pending_length_++] = static_cast<char>(b);
      utf8_needed_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    } else if (utf8_ && b >= 0x80) {
      return;  // a stray continuation or invalid byte
    } else {
      single_byte(b);
    }
    return;
  }

  if (utf8_needed_ > 0) {
    if ((b & 0xC0) != 0x80) {  // broken character: drop it, start over
      pending_length_ = 0;
      utf8_needed_ = 0;
      feed_byte(b);
      return;
    }
    pending_[pending_length_++] = static_cast<char>(b);
    if (--utf8_needed_ == 0) finish_utf8();
    return;
  }

  // An escape sequence is under way.
  if (pending_length_ == 1) {
    if (b == '[' || b == 'O') {
      pending_[pending_length_++] = static_cast<char>(b);
    } else if (b == 0x1B) {
      push(key(SCAN_ESC, 0x1B));  // Esc pressed twice: the first one stands alone
    } else {
      pending_length_ = 0;  // Alt with a key: not a key of the PC keyboard
      if (b < 0x20 && b != 0x1B) single_byte(b);
    }
    return;
  }
  if (b < 0x20 || b == 0x7F) {  // a control inside a sequence breaks it off
    pending_length_ = 0;
    feed_byte(b);
    return;
  }
  pending_[pending_length_++] = static_cast<char>(b);
  bool ss3 = pending_[1] == 'O';
  bool linux_fkey = pending_length_ >= 3 && pending_[1] == '[' && pending_[2] == '[';
  if (ss3 && pending_length_ == 3) {
    finish_sequence();
  } else if (linux_fkey) {
    if (pending_length_ == 4) finish_sequence();
  } else if (!ss3 && b >= 0x40 && b <= 0x7E && pending_length_ >= 3) {
    finish_sequence();
  } else if (pending_length_ == static_cast<int>(pending_.size())) {
    pending_length_ = 0;  // far too long to be a key
  }
}
