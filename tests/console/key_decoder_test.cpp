// The key decoder, from one table of terminal inputs and the PC keys they
// give, written as key scripts; the timing of Esc and of what waits with an
// injected clock; the queue fed as the terminal device feeds it.

#include "key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keypad_codes.h"
#include "scripted_device.h"

namespace {

// Keys are compared by name, so a failure shows readable scripts, and two events that key_name
// spells alike count as equal.
std::string names(const std::vector<KeyEvent>& keys) {
  std::string out;
  for (KeyEvent k : keys) out += key_name(k);
  return out;
}

// The jump from 0 to 1000, far past the delay of 25, settles what the input leaves open at its
// end. Without it a last Esc would stay held and never reach the queue.
std::string decode(std::string_view bytes, const LocaleSet& set = LocaleSet{}) {
  KeySequences sequences;
  // The fourth input of F1Variants relies on this entry: scan code 3Bh with character 0 is F1.
  sequences.add("\x1b[[Z", {0x3B, 0});  // as if read from terminfo
  KeyDecoder d(sequences, set, 25);
  d.feed(bytes, 0);
  d.expire(1000);
  std::vector<KeyEvent> keys;
  while (d.has_key()) keys.push_back(d.pop_key());
  return names(keys);
}

struct DecodeCase {
  const char* name;
  std::string_view bytes;
  const char* keys;  // a key script
  // False takes the default set, which reads the bytes as UTF-8; true takes Latin-1, where E9h
  // alone is a whole character and 9Bh opens a sequence as ESC [ does.
  bool latin1 = false;
};

const DecodeCase CASES[] = {
    {"LoneEsc", "\x1b", "<Esc>"},
    {"EscEsc", "\x1b\x1b", "<Esc><Esc>"},
    {"Enter", "\r\n\x1bOM", "<Enter><Enter><Enter>"},
    {"Backspace", "\x7f\x08", "<Bs><Bs>"},
    {"Tab", "\t", "<Tab>"},
    {"F1Variants", "\x1bOP\x1b[[A\x1b[11~\x1b[[Z", "<F1><F1><F1><F1>"},
    {"F5F10", "\x1b[15~\x1b[[E\x1b[21~", "<F5><F5><F10>"},
    {"Arrows", "\x1b[A\x1bOA\x1b[B\x1b[D\x1b[C", "<Up><Up><Down><Left><Right>"},
    {"HomeVariants", "\x1b[H\x1b[1~\x1bOH\x1b[7~", "<Home><Home><Home><Home>"},
    {"EndPgUpPgDnInsDel", "\x1b[4~\x1b[5~\x1b[6~\x1b[2~\x1b[3~", "<End><PgUp><PgDn><Ins><Del>"},
    {"Characters", "aA1!8* /?\\|~", "aA1!8* /?\\|~"},
    {"CtrlKeys", "\x03\x1a\x1c", "<Ctrl+c><Ctrl+z><2B,1C>"},
    {"Utf8Latin", "\xc3\xa9\xc3\xbc\xc2\xa3", "\x82\x81\x9c"},
    {"Utf8Shade", "\xe2\x96\x91", "\xb0"},
    {"Utf8NotInCodePage", "\xe2\x82\xacx", "x"},
    {"Latin1Outside", "\xe9", "\x82", true},
    // A letter the code page lacks is its base letter, in UTF-8 and in a
    // one-byte set; what is no such letter stays ignored (Œ, ×, λ, ж).
    {"BaseLetters", "\xc3\x8dsland \xc3\x86r\xc3\xb8sk\xc3\xb8" "bing \xc5\x82\xc5\x91\xc8\x99\xe1\xba\xbf",
     "Island \x92roskobing lose"},
    {"NoBaseLetter", "\xc5\x92\xc3\x97\xce\xbb\xd0\xb6x", "x"},
    {"Latin1BaseLetters", "\xcd\xd8\xfd", "IOy", true},
    // The keypad in keypad transmit mode: the top row's characters.
    {"KeypadDigits", "\x1bOq\x1bOx\x1bOr\x1bOp\x1bOy", "18209"},
    {"KeypadOperators", "\x1bOk\x1bOn\x1bOo\x1bOj\x1bOm\x1bOl\x1bOX", "+./*-,="},
    // The glyphs below 20h and 7Fh decode to their codes.
    {"HouseAndSmiley", "\xe2\x8c\x82\xe2\x98\xba\xe2\x86\x91", "<00,7F><00,01><00,18>"},
    // PC keys beyond the plain ones.
    {"F11F12", "\x1b[23~\x1b[24~", "<F11><F12>"},
    {"ShiftCtrlAltF", "\x1b[1;2P\x1b[15;5~\x1b[21;3~\x1b[1;5S", "<Shift+F1><Ctrl+F5><Alt+F10><Ctrl+F4>"},
    {"ModifiedF11F12", "\x1b[23;2~\x1b[24;5~", "<Shift+F11><Ctrl+F12>"},
    {"ShiftArrowsAreArrows", "\x1b[1;2A\x1b[1;2B\x1b[a\x1b[1;2H", "<Up><Down><Up><Home>"},
    {"CtrlCursorKeys", "\x1b[1;5D\x1b[1;5C\x1b[1;5A\x1b[1;5B\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~",
     "<Ctrl+Left><Ctrl+Right><Ctrl+Up><Ctrl+Down><Ctrl+Home><Ctrl+End><Ctrl+PgUp><Ctrl+PgDn>"},
    {"AltArrows", "\x1b[1;3A\x1b[1;3B\x1b[1;3D\x1b[1;3C", "<Alt+Up><Alt+Down><Alt+Left><Alt+Right>"},
    {"AltAsLeadingEsc", "\x1b\x1b[A\x1b\x1bOP", "<Alt+Up><Alt+F1>"},
    {"CtrlShiftIsCtrl", "\x1b[1;6C", "<Ctrl+Right>"},
    {"RxvtModifiers", "\x1bOd\x1b[5^\x1b[3$", "<Ctrl+Left><Ctrl+PgUp><Del>"},
    {"OldXtermModifier", "\x1bO5A", "<Ctrl+Up>"},
    {"ShiftTab", "\x1b[Z", "<Shift+Tab>"},
    {"AltLetterAndDigit", "\x1bx\x1bQ\x1b" "1\x1b" "0", "<Alt+x><Alt+q><Alt+1><Alt+0>"},
    {"AltEnterIsEnter", "\x1b\r", "<Enter>"},
    {"Keypad5", "\x1b[E\x1bOE\x1b[G", "<Kp5><Kp5><Kp5>"},
    // Sequences that are no keys are dropped whole; the key after survives.
    {"UnknownCsi", "\x1b[99~x", "x"},
    {"OldMouseReport", "\x1b[M !!x", "x"},
    {"OldMouseReportHighBytes", "\x1b[M\xff\xc3\xa9x", "x"},
    {"SgrMouseReport", "\x1b[<0;10;5Mx\x1b[<0;10;5mx", "xx"},
    {"CsiLongerThanTheBuffer", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20mx", "x"},
    {"DeviceAttributesReply", "\x1b[?62;22cx", "x"},
    {"OscEndedByBel", "\x1b]0;a title\x07x", "x"},
    {"OscEndedBySt", "\x1b]11;rgb:0000/0000/0000\x1b\\x", "x"},
    {"DcsApcPmSos", "\x1bP1$r0m\x1b\\\x1b_Gi=1\x1b\\\x1b^pm\x1b\\\x1bXsos\x1b\\x", "x"},
    {"BracketedPasteMarks", "\x1b[200~ab\x1b[201~", "ab"},
    {"ControlOrCharacterBreaksSequence", "\x1b[\r\x1b[1\xc3\xa9", "<Enter>\x82"},
    {"EscThenAnUnfinishedSequence", "\x1b\x1bO", "<Esc><Alt+o>"},
    {"EightBitCsiOutsideUtf8", "\x9b" "A\x9d" "0;t\x9cx", "<Up>x", true},
    // Invalid UTF-8 is dropped; nothing after it is lost.
    {"Utf8Broken", "\xc3x", "x"},
    {"Utf8Overlong", "\xe0\x83\xa9x\xc1\xa9y\xf0\x80\x80\x80z", "xyz"},
    {"Utf8Surrogate", "\xed\xa0\x80x", "x"},
    {"Utf8StrayContinuation", "\xa9\xbfx", "x"},
    {"Utf8BeyondTheBmp", "\xf0\x9f\x98\x80x\xf4\x90\x80\x80y", "xy"},
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, GivesThePcKeys) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(decode(c.bytes, c.latin1 ? latin1_set() : LocaleSet{}), names(parse_key_script(c.keys)));
}

INSTANTIATE_TEST_SUITE_P(Keys, DecodeTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Every emulator's keypad with Num Lock off gives the PC's keys: the
// arrows move, Enter enters, and none of them types a character.
TEST(Keypad, EachEmulatorsKeysAreThePcKeys) {
  for (const EmulatorKeypad& e : EMULATOR_KEYPADS) {
    for (std::size_t i = 0; i < KEYPAD_KEYS.size(); ++i) {
      if (e.codes[i].empty()) continue;
      EXPECT_EQ(decode(e.codes[i]), names(parse_key_script(KEYPAD_KEYS[i]))) << e.emulator << " " << KEYPAD_KEYS[i];
    }
  }
}

TEST(PositionReport, FoundWholeAmongKeysAndNothingElseIsOne) {
  constexpr std::size_t NONE = std::string_view::npos;
  struct Case {
    std::string_view bytes;
    std::size_t at, length;
    int column;
  } cases[] = {
      {"\x1b[1;2R", 0, 6, 2},
      {"ab\x1b[A\x1b[12;345Rcd", 5, 9, 345},
      {"\x1b[1;2", NONE, 0, 0},     // not yet whole
      {"\x1b[2R\x1b[;2R", NONE, 0, 0},
      {"\x1b[1;2;3R", NONE, 0, 0},
      {"\x1b[1;2~", NONE, 0, 0},
  };
  for (const Case& c : cases) {
    PositionReport r = find_position_report(c.bytes);
    EXPECT_EQ(r.at, c.at) << c.bytes;
    if (c.at != NONE) {
      EXPECT_EQ(r.length, c.length) << c.bytes;
      EXPECT_EQ(r.column, c.column) << c.bytes;
    }
  }
}

// A report that comes after the terminal device stopped waiting for it is
// dropped, once; the same bytes later are the key they look like.
TEST(PositionReport, ALateAnswerIsNoKey) {
  KeySequences sequences;
  KeyDecoder d(sequences, LocaleSet{}, 25);
  d.drop_position_report();
  d.feed("\x1b[1;3Rx\x1b[1;2R", 0);
  std::vector<KeyEvent> keys;
  while (d.has_key()) keys.push_back(d.pop_key());
  EXPECT_EQ(names(keys), "x<Shift+F3>");
}

// Members are initialised in the order they are declared, so sequences must stay above the decoder
// that is constructed from it.
struct Clocked {
  KeySequences sequences;
  KeyDecoder decoder{sequences, LocaleSet{}, 25};
  // Empties the queue, so a second call gives just the keys that came since the first.
  std::string keys() {
    std::vector<KeyEvent> out;
    while (decoder.has_key()) out.push_back(decoder.pop_key());
    return names(out);
  }
};

// The deadline is the time of the feed plus the delay, 1000 + 25, and it is inclusive: at 1024 the
// Esc is still held, at 1025 it is a key. With nothing held, deadline() is -1.
TEST(Timing, LoneEscActsAfterTheDelayAndNotBefore) {
  Clocked c;
  c.decoder.feed("\x1b", 1000);
  EXPECT_EQ(c.decoder.deadline(), 1025);
  c.decoder.expire(1024);
  EXPECT_EQ(c.keys(), "");
  c.decoder.expire(1025);
  EXPECT_EQ(c.keys(), "<Esc>");
  EXPECT_EQ(c.decoder.deadline(), -1);
}

// New bytes move the deadline: the piece fed at 10 may wait until 35. Counted from the Esc at 0
// the limit would be 25, and expire(30) would break the sequence.
TEST(Timing, SequenceSplitAcrossReadsIsNotEsc) {
  Clocked c;
  c.decoder.feed("\x1b", 0);
  c.decoder.expire(10);
  c.decoder.feed("[1;5", 10);
  c.decoder.expire(30);  // 20 ms after its last byte: still waiting
  c.decoder.feed("A", 30);
  EXPECT_EQ(c.keys(), "<Ctrl+Up>");
}

// Unlike a lone Esc, ESC [ 1 gives no key at all when its time runs out. The late A must then be a
// typed letter, not the end of the sequence.
TEST(Timing, UnfinishedSequenceIsDroppedWhenNothingMoreComes) {
  Clocked c;
  c.decoder.feed("\x1b[1", 0);
  c.decoder.expire(25);
  c.decoder.feed("A", 30);
  EXPECT_EQ(c.keys(), "A");
}

TEST(Timing, Utf8CharacterSplitFarApartArrivesWhole) {
  Clocked c;
  c.decoder.feed("\xe2\x8c", 0);
  EXPECT_EQ(c.decoder.deadline(), -1) << "the rest of a character has no deadline";
  c.decoder.expire(5000);
  c.decoder.feed("\x82", 5000);
  EXPECT_EQ(c.keys(), "<00,7F>");
}

// ESC O, ESC P and ESC X also open longer sequences, so Alt with the letter is certain only once
// the delay has passed with nothing more. The three keys pile up in one queue.
TEST(Timing, EscWithOPOrXAloneIsAltWithTheLetter) {
  Clocked c;
  for (const char* bytes : {"\x1bO", "\x1bP", "\x1bX"}) {
    c.decoder.feed(bytes, 0);
    c.decoder.expire(25);
  }
  EXPECT_EQ(c.keys(), "<Alt+o><Alt+p><Alt+x>");
  c.decoder.feed("\x1bPq", 100);  // a string begins: dropped, not Alt+P
  // The string has no terminator, so the deadline at 100 + 25 has to end it; otherwise the z would
  // be swallowed as part of it.
  c.decoder.expire(125);
  c.decoder.feed("z", 130);
  EXPECT_EQ(c.keys(), "z");
}

TEST(Queue, FedAsTheDeviceFeedsItNoKeyIsLost) {
  // A paste of 1100 keys, sequences and UTF-8 among them, read in pieces
  // as large as the room left.
  std::string paste;
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    paste += "abcdefgh\r\x1b[A\xc3\xa9";
    expected += "abcdefgh<Enter><Up>\x82";
  }
  paste += "\x1b\x1b";
  expected += "<Esc><Esc>";
  Clocked c;
  std::string got;
  std::size_t at = 0;
  while (at < paste.size()) {
    // A piece may end inside a sequence or a character, which the next feed must complete. The
    // time stays 0 in the loop, so nothing cut this way expires.
    auto n = std::min<std::size_t>(static_cast<std::size_t>(c.decoder.room() - 2), paste.size() - at);
    c.decoder.feed(std::string_view(paste).substr(at, n), 0);
    at += n;
    // Draining below 20 keeps the next piece at 18 bytes or more while input remains. Were the
    // room to shrink to 2, the size would be 0 and the loop would not end.
    if (c.decoder.room() < 20) got += c.keys();
  }
  c.decoder.expire(100);
  got += c.keys();
  EXPECT_EQ(got, names(parse_key_script(expected)));
}

TEST(KeyNames, EveryNameSpellsItsKeyBack) {
  for (const char* name : {"Esc", "Enter", "Bs", "Tab", "Shift+Tab", "Up", "PgDn", "Kp5", "F1", "F10", "F11",
                           "Shift+F1", "Ctrl+F10", "Alt+F12", "Ctrl+Left", "Alt+Down", "Alt+a", "Alt+0", "Ctrl+c"}) {
    KeyEvent k{};
    ASSERT_TRUE(named_key(name, k)) << name;
    EXPECT_EQ(key_name(k), "<" + std::string(name) + ">");
  }
  KeyEvent k{};
  // The name is accepted, but the shift is lost on the way back, in line with the
  // ShiftArrowsAreArrows inputs.
  EXPECT_TRUE(named_key("Shift+Up", k));
  EXPECT_EQ(key_name(k), "<Up>");
  EXPECT_FALSE(named_key("Ctrl+1", k));
  EXPECT_FALSE(named_key("F13", k));
}

TEST(ScanCodes, EveryPrintableAsciiHasOne) {
  for (int c = 0x20; c < 0x7F; ++c) EXPECT_NE(ascii_scan_code(static_cast<char>(c)), 0) << c;
  EXPECT_EQ(ascii_scan_code('\x7f'), 0);
}

}  // namespace
