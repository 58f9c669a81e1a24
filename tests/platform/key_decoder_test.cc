// Caller bytes to key presses, whole and split across reads.
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvante {
namespace {

// Feeds bytes to a KeyDecoder and compares the key presses that come out, written as text. Keys
// empties the decoder: a key with a character gives its code, one without gives x and its scan
// code, so the up arrow reads "x72". Table rows may call Timeout after the bytes, for the silence
// that settles an unfinished escape sequence. The decoder keeps its state between Feed calls,
// which the tests of split input rely on.
std::string Keys(KeyDecoder& d) {
  std::string out;
  while (d.HasKey()) {
    KeyPress k = d.Take();
    if (!out.empty()) out += ' ';
    out += k.ch == 0 ? "x" + std::to_string(k.scan) : std::to_string(k.ch);
  }
  return out;
}

struct Case {
  const char* name;
  // A std::string, not a char pointer, so a row can hold NUL bytes.
  std::string bytes;
  bool timeout;  // nothing follows in time
  std::string keys;
};

TEST(KeyDecoderTest, Table) {
  // An LF is swallowed only straight after a CR: CR CR LF gives 13 13, while LF CR gives two
  // Enters because the LF came first. A sequence that is complete but unknown vanishes, whereas
  // one cut off or too long comes back as its separate bytes.
  const std::vector<Case> cases = {
      {"plain letters", "ab", false, "97 98"},
      {"CR alone", "\r", false, "13"},
      {"CR LF is one Enter", "\r\n", false, "13"},
      {"CR NUL is one Enter", std::string("\r\0", 2), false, "13"},
      {"CR CR LF", "\r\r\n", false, "13 13"},
      {"LF alone is Enter", "\n", false, "13"},
      {"LF LF is two Enters", "a\n\nb", false, "97 13 13 98"},
      {"LF CR is two Enters", "\n\r", false, "13 13"},
      {"CR LF LF is two Enters", "\r\n\n", false, "13 13"},
      {"NUL alone is padding", std::string("a\0b", 3), false, "97 98"},
      {"CR then letter", "\rx", false, "13 120"},
      {"DEL is backspace", "\x7f", false, "8"},
      {"BS stays", "\b", false, "8"},
      {"Ctrl-C", "\x03", false, "3"},
      {"up", "\x1b[A", false, "x72"},
      {"down", "\x1b[B", false, "x80"},
      {"right", "\x1b[C", false, "x77"},
      {"left", "\x1b[D", false, "x75"},
      {"application mode up", "\x1bOA", false, "x72"},
      {"home and end", "\x1b[H\x1b[4~", false, "x71 x79"},
      {"lone ESC waits", "\x1b", false, ""},
      {"lone ESC then silence", "\x1b", true, "27"},
      {"ESC then letter", "\x1bq", false, "27 113"},
      {"ESC ESC then silence", "\x1b\x1b", true, "27 27"},
      {"cut-off sequence", "\x1b[", true, "27 91"},
      {"unknown sequence dropped", "\x1b[5;3Rz", false, "122"},
      {"high bytes pass", "\x81\xe1", false, "129 225"},
      {"overlong parameters become keys", "\x1b[1111111111111111A", false,
       "27 91 49 49 49 49 49 49 49 49 49 49 49 49 49 49 49 49 65"},
  };
  for (const Case& c : cases) {
    // A new decoder for each row, so a CR or ESC left pending by one row cannot change the next.
    KeyDecoder d;
    d.Feed(c.bytes);
    if (c.timeout) d.Timeout();
    EXPECT_EQ(Keys(d), c.keys) << c.name;
  }
}

TEST(KeyDecoderTest, SequencesAndEnterSplitAcrossReads) {
  KeyDecoder d;
  d.Feed("\r");
  EXPECT_EQ(Keys(d), "13");  // Enter is given at once, not held for the LF
  // The decoder remembers the CR from the earlier read, so this LF adds no second Enter.
  d.Feed("\n");
  EXPECT_EQ(Keys(d), "");
  d.Feed("\x1b");
  EXPECT_TRUE(d.EscapePending());
  // The bracket alone decides nothing; the sequence stays pending until the final letter C makes
  // it the right arrow.
  d.Feed("[");
  EXPECT_EQ(Keys(d), "");
  d.Feed("C");
  EXPECT_FALSE(d.EscapePending());
  EXPECT_EQ(Keys(d), "x77");
}

// A UTF-8 terminal's characters as code page 437 codes, whole or split
// across reads; the control keys and sequences as from any terminal.
TEST(KeyDecoderTest, Utf8Characters) {
  // Input with no usable character gives 63, a question mark. In the row cut off by a new
  // character, E2 96 lacks its third byte when C3 arrives: that gives 63, then C3 A9 decodes to
  // 130. Literals such as "\x80" "a" are split because a hex escape would otherwise take the a as
  // another digit.
  const std::vector<Case> cases = {
      {"ASCII as it is", "ab\r", false, "97 98 13"},
      {"accents", "\xC3\xA9\xC3\x87\xC3\xBC", false, "130 128 129"},
      {"box and block", "\xE2\x95\x94\xE2\x96\x88\xE2\x96\x91", false, "201 219 176"},
      {"no code page 437 character", "\xE2\x82\xAC\xF0\x9F\x98\x80", false, "63 63"},
      {"a glyph below 80h is no control key", "\xE2\x99\xAA\xE2\x86\x90\xE2\x8C\x82", false,
       "63 63 63"},  // ♪ ← ⌂ (CR, ESC, DEL in code page 437)
      {"stray continuation",
       "\x80"
       "a",
       false, "63 97"},
      {"cut off by ASCII",
       "\xC3"
       "a",
       false, "63 97"},
      {"cut off by a new character", "\xE2\x96\xC3\xA9", false, "63 130"},
      {"overlong", "\xC0\xAF\xE0\x80\xAF", false, "63 63 63"},
      {"surrogate", "\xED\xA0\x80", false, "63"},
      {"past Unicode", "\xF4\x90\x80\x80\xF5", false, "63 63"},
      {"arrow and Enter", "\x1b[A\xC3\xA9\r\n", false, "x72 130 13"},
      {"a lone ESC", "\x1b", true, "27"},
  };
  for (const Case& c : cases) {
    KeyDecoder whole;
    whole.SetUtf8(true);
    whole.Feed(c.bytes);
    if (c.timeout) whole.Timeout();
    EXPECT_EQ(Keys(whole), c.keys) << c.name;
    // The same bytes one at a time must give the same keys, so half a character or sequence has to
    // survive between Feed calls.
    KeyDecoder split;
    split.SetUtf8(true);
    for (char b : c.bytes) split.Feed(static_cast<uint8_t>(b));
    if (c.timeout) split.Timeout();
    EXPECT_EQ(Keys(split), c.keys) << c.name << " (a byte a read)";
  }
  // Without SetUtf8 the two bytes that made 130 above pass through as two keys, C3h as 195 and A9h
  // as 169.
  KeyDecoder cp437;
  cp437.Feed("\xC3\xA9");
  EXPECT_EQ(Keys(cp437), "195 169") << "code page 437 is the default";
}

}  // namespace
}  // namespace korvante
