// The key decoder, from one table of terminal inputs and the PC keys they
// give; the lone-Esc delay with an injected clock.

#include "key_decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<KeyEvent> decode(std::string_view bytes, bool utf8 = true) {
  KeySequences sequences;
  sequences.add("\x1b[[Z", {0x3B, 0});  // as if read from terminfo
  KeyDecoder d(sequences, utf8, 25);
  d.feed(bytes, 0);
  d.expire(1000);
  std::vector<KeyEvent> keys;
  while (d.has_key()) keys.push_back(d.pop_key());
  return keys;
}

struct DecodeCase {
  const char* name;
  std::string_view bytes;
  std::vector<KeyEvent> keys;
  bool utf8 = true;
};

const DecodeCase CASES[] = {
    {"LoneEsc", "\x1b", {{0x01, 0x1B}}},
    {"EnterCr", "\r", {{0x1C, 0x0D}}},
    {"EnterLf", "\n", {{0x1C, 0x0D}}},
    {"KeypadEnter", "\x1bOM", {{0x1C, 0x0D}}},
    {"BackspaceDel", "\x7f", {{0x0E, 0x08}}},
    {"BackspaceCtrlH", "\x08", {{0x0E, 0x08}}},
    {"Tab", "\t", {{0x0F, 0x09}}},
    {"F1Ss3", "\x1bOP", {{0x3B, 0}}},
    {"F1Linux", "\x1b[[A", {{0x3B, 0}}},
    {"F1Vt220", "\x1b[11~", {{0x3B, 0}}},
    {"F5", "\x1b[15~", {{0x3F, 0}}},
    {"F10", "\x1b[21~", {{0x44, 0}}},
    {"FromTerminfo", "\x1b[[Z", {{0x3B, 0}}},
    {"UpCsi", "\x1b[A", {{0x48, 0}}},
    {"UpSs3", "\x1bOA", {{0x48, 0}}},
    {"Down", "\x1b[B", {{0x50, 0}}},
    {"LeftRight", "\x1b[D\x1b[C", {{0x4B, 0}, {0x4D, 0}}},
    {"HomeVariants", "\x1b[H\x1b[1~\x1bOH\x1b[7~", {{0x47, 0}, {0x47, 0}, {0x47, 0}, {0x47, 0}}},
    {"EndPgUpPgDnInsDel", "\x1b[4~\x1b[5~\x1b[6~\x1b[2~\x1b[3~",
     {{0x4F, 0}, {0x49, 0}, {0x51, 0}, {0x52, 0}, {0x53, 0}}},
    {"LettersAndDigits", "aA1!8*", {{0x1E, 'a'}, {0x1E, 'A'}, {0x02, '1'}, {0x02, '!'}, {0x09, '8'}, {0x09, '*'}}},
    {"Space", " ", {{0x39, ' '}}},
    {"Punctuation", "/?\\|~", {{0x35, '/'}, {0x35, '?'}, {0x2B, '\\'}, {0x2B, '|'}, {0x29, '~'}}},
    {"CtrlC", "\x03", {{0x2E, 0x03}}},
    {"CtrlZ", "\x1a", {{0x2C, 0x1A}}},
    {"CtrlBackslash", "\x1c", {{0x2B, 0x1C}}},
    {"Utf8Latin", "\xc3\xa9\xc3\xbc\xc2\xa3", {{0, 0x82}, {0, 0x81}, {0, 0x9C}}},
    {"Utf8Shade", "\xe2\x96\x91", {{0, 0xB0}}},
    {"Utf8NotInCodePage", "\xe2\x82\xac", {}},
    {"Utf8Broken", "\xc3x", {{0x2D, 'x'}}},
    {"Latin1Outside", "\xe9", {{0, 0x82}}, false},
    {"UnknownSequenceDroppedWhole", "\x1b[99~x", {{0x2D, 'x'}}},
    {"ModifiedArrowDropped", "\x1b[1;5Ax", {{0x2D, 'x'}}},
    {"AltLetterDropped", "\x1bxy", {{0x15, 'y'}}},
    {"EscEsc", "\x1b\x1b", {{0x01, 0x1B}, {0x01, 0x1B}}},
    {"ControlBreaksSequence", "\x1b[\r", {{0x1C, 0x0D}}},
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, GivesThePcKeys) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(decode(c.bytes, c.utf8), c.keys);
}

INSTANTIATE_TEST_SUITE_P(Keys, DecodeTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoneEsc, ActsAfterTheDelayAndNotBefore) {
  KeySequences sequences;
  KeyDecoder d(sequences, true, 25);
  d.feed("\x1b", 1000);
  EXPECT_EQ(d.deadline(), 1025);
  d.expire(1024);
  EXPECT_FALSE(d.has_key());
  d.expire(1025);
  ASSERT_TRUE(d.has_key());
  EXPECT_EQ(d.pop_key(), (KeyEvent{0x01, 0x1B}));
  EXPECT_EQ(d.deadline(), -1);
}

TEST(LoneEsc, SequenceSplitAcrossReadsIsNotEsc) {
  KeySequences sequences;
  KeyDecoder d(sequences, true, 25);
  d.feed("\x1b", 0);
  d.expire(10);
  d.feed("[A", 10);
  ASSERT_TRUE(d.has_key());
  EXPECT_EQ(d.pop_key(), (KeyEvent{0x48, 0}));
  EXPECT_FALSE(d.has_key());
}

TEST(LoneEsc, UnfinishedSequenceIsDroppedAtTheDeadline) {
  KeySequences sequences;
  KeyDecoder d(sequences, true, 25);
  d.feed("\x1b[1", 0);
  d.expire(25);
  d.feed("A", 30);
  ASSERT_TRUE(d.has_key());
  EXPECT_EQ(d.pop_key(), (KeyEvent{0x1E, 'A'}));
}

TEST(ScanCodes, EveryPrintableAsciiHasOne) {
  for (int c = 0x20; c < 0x7F; ++c) EXPECT_NE(ascii_scan_code(static_cast<char>(c)), 0) << c;
  EXPECT_EQ(ascii_scan_code('\x7f'), 0);
}

}  // namespace
